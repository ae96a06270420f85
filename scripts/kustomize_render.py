#!/usr/bin/env python3
"""Renders a kustomization as `kubectl kustomize DIR` does, for the part of
kustomize that deploy/kubernetes uses: `resources` (files and folders with a
kustomization of their own), `patches` (strategic merge patches, from a file
or inline), `namespace` and `images` (newName, newTag, digest). Debian 12
packages neither kustomize nor kubectl, so the test command renders with
this; anything else in a kustomization is refused rather than ignored.

    kustomize_render.py DIR   prints the objects as a YAML stream
"""

import copy
import os
import sys

import yaml

KNOWN = {"apiVersion", "kind", "resources", "patches", "namespace", "images"}
# The merge keys of the lists the manifests patch (Kubernetes' patchMergeKey).
MERGE_KEYS = {"containers": "name", "initContainers": "name", "volumes": "name",
              "env": "name", "volumeMounts": "mountPath", "ports": "containerPort"}
CLUSTER_KINDS = {"Namespace", "PersistentVolume", "ClusterRole", "ClusterRoleBinding",
                 "StorageClass", "CustomResourceDefinition"}


def fail(message):
    raise SystemExit(f"kustomize_render: {message}")


def load_all(path):
    with open(path, encoding="utf-8") as f:
        return [d for d in yaml.safe_load_all(f) if d is not None]


def merge(base, patch, key=None):
    if isinstance(base, dict) and isinstance(patch, dict):
        out = dict(base)
        for k, v in patch.items():
            if v is None:
                out.pop(k, None)
            elif k in out:
                out[k] = merge(out[k], v, k)
            else:
                out[k] = copy.deepcopy(v)
        return out
    if isinstance(base, list) and isinstance(patch, list) and key in MERGE_KEYS:
        field = MERGE_KEYS[key]
        out = [copy.deepcopy(item) for item in base]
        added = []
        for item in patch:
            for i, old in enumerate(out):
                if isinstance(old, dict) and old.get(field) == item.get(field):
                    out[i] = merge(old, item)
                    break
            else:
                added.append(copy.deepcopy(item))
        # kustomize puts a patch's new items before the ones it had.
        return added + out
    return copy.deepcopy(patch)


def images_in(obj):
    if isinstance(obj, dict):
        for k, v in obj.items():
            if k in ("containers", "initContainers") and isinstance(v, list):
                yield from (c for c in v if isinstance(c, dict) and "image" in c)
            else:
                yield from images_in(v)
    elif isinstance(obj, list):
        for v in obj:
            yield from images_in(v)


def set_image(container, rule):
    image = container["image"]
    name = image.split("@", 1)[0]
    if ":" in name.rsplit("/", 1)[-1]:
        name = name.rsplit(":", 1)[0]
    if name != rule["name"]:
        return
    new = rule.get("newName", name)
    if "digest" in rule:
        container["image"] = f"{new}@{rule['digest']}"
    elif "newTag" in rule:
        container["image"] = f"{new}:{rule['newTag']}"
    else:
        container["image"] = new + image[len(name):]


def render(folder):
    path = os.path.join(folder, "kustomization.yaml")
    if not os.path.exists(path):
        fail(f"{folder} has no kustomization.yaml")
    (k,) = load_all(path)
    unknown = set(k) - KNOWN
    if unknown:
        fail(f"{path}: {', '.join(sorted(unknown))} not supported")
    objects = []
    for resource in k.get("resources", []):
        where = os.path.normpath(os.path.join(folder, resource))
        objects += render(where) if os.path.isdir(where) else load_all(where)
    for entry in k.get("patches", []):
        unknown = set(entry) - {"path", "patch"}
        if unknown:
            fail(f"{path}: patch fields {', '.join(sorted(unknown))} not supported")
        patches = (load_all(os.path.join(folder, entry["path"])) if "path" in entry
                   else [d for d in yaml.safe_load_all(entry["patch"]) if d is not None])
        for patch in patches:
            target = [o for o in objects if o["kind"] == patch["kind"]
                      and o["metadata"]["name"] == patch["metadata"]["name"]]
            if len(target) != 1:
                fail(f"{path}: the patch of {patch['kind']} {patch['metadata']['name']} "
                     f"matches {len(target)} objects")
            objects[objects.index(target[0])] = merge(target[0], patch)
    if "namespace" in k:
        for o in objects:
            if o["kind"] not in CLUSTER_KINDS:
                o["metadata"]["namespace"] = k["namespace"]
    for rule in k.get("images", []):
        for o in objects:
            for container in images_in(o):
                set_image(container, rule)
    return objects


def main():
    if len(sys.argv) != 2:
        fail("usage: kustomize_render.py DIR")
    yaml.safe_dump_all(render(sys.argv[1]), sys.stdout, sort_keys=True)


if __name__ == "__main__":
    main()
