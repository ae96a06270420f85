#!/usr/bin/env python3
"""Turns the pod template of a rendered CronJob into what `podman kube play`
runs: a Pod, and one file per ConfigMap (podman reads one object a file).

    kube_pod.py --rendered FILE --cronjob NAME --image IMAGE --out DIR
                [--index I] [--set KEY=VALUE ...]

What the Job controller and the kubelet would add, and podman 4.3 does not, is
done here and nothing else: an Indexed Job's pod gets JOB_COMPLETION_INDEX in
its environment, and $(VAR) in args and command is expanded from the
container's environment (env and envFrom, as the kubelet expands it). --set
adds or replaces a key of the ConfigMap corvane-settings (the portal's
address under test). Prints the Pod's name.
"""

import argparse
import copy
import os
import re
import sys

import yaml


def fail(message):
    raise SystemExit(f"kube_pod: {message}")


def expand(text, env):
    # $$ escapes a $; an undefined $(NAME) stays as written, as in Kubernetes.
    def one(m):
        if m.group(0) == "$$":
            return "$"
        return env.get(m.group(1), m.group(0))
    return re.sub(r"\$\$|\$\(([A-Za-z_][A-Za-z0-9_]*)\)", one, text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rendered", required=True)
    parser.add_argument("--cronjob", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--index", type=int)
    parser.add_argument("--set", action="append", default=[])
    args = parser.parse_args()

    with open(args.rendered, encoding="utf-8") as f:
        objects = [o for o in yaml.safe_load_all(f) if o]
    configmaps = {o["metadata"]["name"]: o for o in objects if o["kind"] == "ConfigMap"}
    jobs = [o for o in objects if o["kind"] == "CronJob" and o["metadata"]["name"] == args.cronjob]
    if len(jobs) != 1:
        fail(f"no CronJob {args.cronjob} in {args.rendered}")
    job = jobs[0]["spec"]["jobTemplate"]["spec"]
    indexed = job.get("completionMode") == "Indexed"
    if indexed != (args.index is not None):
        fail("--index goes with an Indexed Job, and only with one")
    if indexed and not 0 <= args.index < job.get("completions", 1):
        fail(f"index {args.index} is outside the Job's {job.get('completions', 1)} completions")

    settings = configmaps.get("corvane-settings")
    if settings is None:
        fail("no ConfigMap corvane-settings")
    for pair in args.set:
        key, value = pair.split("=", 1)
        settings["data"][key] = value

    template = copy.deepcopy(job["template"])
    name = args.cronjob if not indexed else f"{args.cronjob}-{args.index}"
    pod = {"apiVersion": "v1", "kind": "Pod",
           "metadata": {"name": name, "labels": template.get("metadata", {}).get("labels", {})},
           "spec": template["spec"]}
    for container in pod["spec"]["containers"]:
        container["image"] = args.image
        if indexed:
            container.setdefault("env", []).append(
                {"name": "JOB_COMPLETION_INDEX", "value": str(args.index)})
        env = {}
        for source in container.get("envFrom", []):
            ref = source.get("configMapRef")
            if ref:
                env.update(configmaps[ref["name"]]["data"])
        for var in container.get("env", []):
            if "value" in var:
                env[var["name"]] = expand(var["value"], env)
        for field in ("command", "args"):
            if field in container:
                container[field] = [expand(a, env) for a in container[field]]

    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "pod.yaml"), "w", encoding="utf-8") as f:
        yaml.safe_dump(pod, f, sort_keys=False)
    for cm_name, cm in configmaps.items():
        with open(os.path.join(args.out, f"configmap-{cm_name}.yaml"), "w", encoding="utf-8") as f:
            yaml.safe_dump(cm, f, sort_keys=False)
    print(name)


if __name__ == "__main__":
    sys.exit(main())
