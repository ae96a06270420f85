#!/usr/bin/env bash
# The container stage of the test command (run as root on Debian 12): builds
# the image twice (scripts/build-image.sh, from the package stage's .deb) and
# compares the archives, checks what the image holds, loads it into podman and
# runs it as a container platform would: read-only root, user 10001, no
# capabilities, no new privileges, the certificate, key and password mounted
# read-only as files, -o and -log into one mounted folder, on the host network
# against the portal simulator. The document and exit status must be the ones
# the package's own binary gives outside the container, for a success and for
# a failure. Then the Kubernetes manifests under deploy/kubernetes are
# rendered (scripts/kustomize_render.py), checked against the API's schema
# (tests/deploy, kubernetes-models as pinned in its package-lock.json), and
# the pod template of the CronJob and of each index of the example site's
# Indexed Job runs under `podman kube play` against the simulator.
#
# podman needs: Debian's podman, runc and catatonit (kube play's pause
# image); on a host with hybrid cgroups (v1 controllers, as here) runc as the
# runtime, cgroupfs as the cgroup manager, and no default ulimits: this
# script gives podman such a containers.conf of its own (CONTAINERS_CONF), and
# leaves the system's alone.
#
# The simulator and the test certificates come from the asan build
# (build/asan, which scripts/test.sh has built; CORVANE_LINUX_BUILD
# overrides). Progress goes to standard error; standard output gets one
# summary line, "image: N checks run, P passed, F failed". Exit status 0
# only when every check passed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

bash scripts/install-packages.sh podman runc catatonit mmdebstrap uidmap python3-yaml >&2
if ! command -v npm >/dev/null; then bash scripts/install-packages.sh nodejs npm >&2; fi
if ! cmp -s tests/deploy/package-lock.json tests/deploy/node_modules/.corvane-lock; then
  (cd tests/deploy && npm ci --no-audit --no-fund >&2 && cp package-lock.json node_modules/.corvane-lock)
fi

bin=${CORVANE_LINUX_BUILD:-$root/build/asan}
for exe in "$bin/tools/portal_sim/corvane-portal-sim" "$bin/tools/npki_fixtures/npki-fixtures"; do
  if [[ ! -x "$exe" ]]; then
    echo "image: ${exe} is not built, no checks run"
    exit 1
  fi
done

check_prefix=image.
source scripts/stage-check.sh
summary() {
  echo "image stage: $((SECONDS - started)) s" >&2
  echo "image: ${run} checks run, $((run - failed)) passed, ${failed} failed"
}

work=$(mktemp -d /tmp/corvane-image.XXXXXX)
export CONTAINERS_CONF=$work/containers.conf
cat >"$CONTAINERS_CONF" <<'EOF'
[containers]
default_ulimits = []
[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
EOF
sims=()
image=""
cleanup() {
  local p
  # The pods the manifests' tests play (each check runs in a subshell of its own).
  for p in corvane-12345678901 corvane-0 corvane-1; do podman pod rm -f "$p" >/dev/null 2>&1 || true; done
  podman volume rm -f corvane-12345678901 corvane-data-12345678901 corvane-data corvane-institutions \
    corvane-12345678902 >/dev/null 2>&1 || true
  podman secret rm corvane-12345678901 corvane-12345678902 >/dev/null 2>&1 || true
  if [[ -n "$image" ]]; then podman rmi -f "$image" >/dev/null 2>&1 || true; fi
  for p in "${sims[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# --- two builds, one archive -------------------------------------------------
build_started=$SECONDS
if ! built=$(bash scripts/build-image.sh); then
  echo "image: the image could not be built, no checks run"
  exit 1
fi
archive=$(sed -n 1p <<<"$built")
digest=$(sed -n 2p <<<"$built")
echo "first build: $((SECONDS - build_started)) s" >&2
cp "$archive" "$work/first.tar"
version=${archive#dist/corvane-}
version=${version%-oci.tar}
deb=dist/corvane_${version}_$(dpkg --print-architecture).deb
image=localhost/corvane:$version

second_build_is_the_same() {
  local again
  # The same package: what the build adds to it must come out the same.
  again=$(bash scripts/build-image.sh --deb "$deb") || return 1
  [[ "$(sed -n 2p <<<"$again")" == "$digest" ]] ||
    { echo "digests differ: $digest, then $(sed -n 2p <<<"$again")"; return 1; }
  cmp "$work/first.tar" "$archive" || { echo "the archives differ"; return 1; }
}
check SecondBuildGivesTheSameBytesAndDigest second_build_is_the_same

holds_what_it_should() {
  python3 - "$archive" "$digest" "$version" "$(git rev-parse HEAD)" \
    "$(git log -1 --format=%ct)" <<'EOF'
import datetime, gzip, io, json, sys, tarfile
archive, digest, version, revision, epoch = sys.argv[1:]
outer = tarfile.open(archive)
blob = lambda d: outer.extractfile("blobs/sha256/" + d.split(":", 1)[1]).read()
index = json.loads(outer.extractfile("index.json").read())
assert index["manifests"][0]["digest"] == digest, "index.json names another manifest"
manifest = json.loads(blob(digest))
config = json.loads(blob(manifest["config"]["digest"]))
created = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
want = {"org.opencontainers.image.version": version, "org.opencontainers.image.revision": revision,
        "org.opencontainers.image.created": created, "org.opencontainers.image.licenses": "LicenseRef-corvane"}
for k, v in want.items():
    assert manifest["annotations"].get(k) == v, f"annotation {k}: {manifest['annotations'].get(k)!r}, want {v!r}"
assert manifest["annotations"].get("org.opencontainers.image.source"), "no source annotation"
c = config["config"]
assert c["User"] == "10001:10001", c["User"]
assert c["Entrypoint"] == ["/usr/bin/corvane"], c["Entrypoint"]
assert "TZ=Asia/Seoul" in c["Env"], c["Env"]
assert c["WorkingDir"] == "/var/lib/corvane", c["WorkingDir"]
layer = tarfile.open(fileobj=io.BytesIO(gzip.decompress(blob(manifest["layers"][0]["digest"]))))
members = {m.name: m for m in layer.getmembers()}
for path in ["usr/bin/corvane", "etc/ssl/certs/ca-certificates.crt", "usr/share/zoneinfo/Asia/Seoul",
             "etc/localtime", "etc/passwd", "var/lib/dpkg/status", "usr/share/doc/corvane/image.spdx.json"]:
    assert path in members, f"{path} is missing"
for path in ["bin/sh", "usr/bin/sh", "bin/bash", "usr/bin/bash", "usr/bin/dash", "usr/bin/apt",
             "usr/bin/apt-get", "usr/bin/dpkg", "usr/bin/perl", "usr/bin/openssl", "usr/sbin/update-ca-certificates"]:
    assert path not in members, f"{path} is in the image"
for m in members.values():
    writable_by_user = m.uid != 0
    assert not writable_by_user or m.name == "var/lib/corvane", f"{m.name} is owned by {m.uid}"
    assert m.mtime <= int(epoch), f"{m.name} has a time after SOURCE_DATE_EPOCH"
    assert not m.mode & 0o6000, f"{m.name} is setuid or setgid"
assert members["var/lib/corvane"].uid == 10001
sbom = json.loads(layer.extractfile("usr/share/doc/corvane/image.spdx.json").read())
names = {p["name"]: p for p in sbom["packages"]}
for name in ["corvane", "libc6", "libssl3", "libcurl4", "ca-certificates", "tzdata"]:
    assert name in names, f"the SBOM lacks {name}"
assert names["corvane"]["versionInfo"] == version
status = layer.extractfile("var/lib/dpkg/status").read().decode()
listed = {l.split(": ", 1)[1] for l in status.splitlines() if l.startswith("Package: ")}
assert listed == set(names) - {"corvane image"}, f"the dpkg status and the SBOM differ: {listed ^ set(names)}"
for name in ["debconf", "perl-base", "openssl", "dpkg", "apt", "dash", "bash"]:
    assert name not in listed, f"{name} is in the image"
EOF
}
check HoldsThePackageAndNoShellNorPackageManager holds_what_it_should

loads_with_podman() {
  podman load -q -i "$archive" >&2 || return 1
  local loaded
  loaded=$(podman image inspect --format '{{.Digest}}' "$image") || return 1
  [[ "$loaded" == "$digest" ]] || { echo "podman shows $loaded, the build $digest"; return 1; }
}
check LoadsIntoPodmanWithItsDigest loads_with_podman

# --- the simulator and the test institution ---------------------------------
password="image-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
"$bin/tools/npki_fixtures/npki-fixtures" --out "$work/npki" --password "$password" >/dev/null 2>&1
sim_port=""
# The simulator keeps the portal's time zone: it checks the dates corvane
# sends against its own today, which in Seoul begins nine hours before UTC's.
start_sim() {
  TZ=Asia/Seoul "$bin/tools/portal_sim/corvane-portal-sim" --port 0 --ca-out "$work/sim-ca.pem" \
    --server-key "$work/npki/server/portal-key.pem" --server-cert "$work/npki/server/portal.der" \
    --ca "$work/npki/ca.der" --institution "$work/npki/pbes2:12345678901" \
    --institution "$work/npki/legacy:12345678902" --beneficiaries 3 \
    >"$work/sim.out" 2>"$work/sim.log" &
  sims+=($!)
  for _ in $(seq 1 300); do
    sim_port=$(sed -n 's/^READY port=\([0-9]*\)$/\1/p' "$work/sim.out")
    [[ -n "$sim_port" ]] && return 0
    sleep 0.1
  done
  cat "$work/sim.log" >&2
  echo "image: the simulator did not start"
  exit 1
}
start_sim
portal=https://127.0.0.1:$sim_port

# The package's binary, for the runs outside the container.
dpkg-deb -x "$deb" "$work/pkg"
# What a platform mounts: the certificate, the key and the password as
# read-only files owned by the container's user, one writable folder.
secrets=$work/secrets
install -d -m 700 -o 10001 -g 10001 "$secrets"
install -m 400 -o 10001 -g 10001 "$work/npki/pbes2/signCert.der" "$work/npki/pbes2/signPri.key" "$secrets/"
(umask 077 && printf '%s\n' "$password" >"$secrets/password" && printf 'wrong\n' >"$secrets/wrong")
chown 10001:10001 "$secrets/password" "$secrets/wrong"
chmod 400 "$secrets/password" "$secrets/wrong"
install -m 444 "$work/sim-ca.pem" "$secrets/portal-ca.pem"

# Runs corvane in the container; the arguments go after the image.
in_container() {
  local out=$1
  shift
  install -d -m 700 -o 10001 -g 10001 "$out"
  podman run --rm --read-only --user 10001:10001 --cap-drop ALL \
    --security-opt no-new-privileges --network host \
    -v "$secrets/signCert.der:/run/secrets/corvane/signCert.der:ro" \
    -v "$secrets/signPri.key:/run/secrets/corvane/signPri.key:ro" \
    -v "$secrets/password:/run/secrets/corvane/password:ro" \
    -v "$secrets/wrong:/run/secrets/corvane/wrong:ro" \
    -v "$secrets/portal-ca.pem:/run/secrets/corvane/portal-ca.pem:ro" \
    -v "$out:/var/lib/corvane" \
    -e CORVANE_PORTAL_URL="$portal" -e SSL_CERT_FILE=/run/secrets/corvane/portal-ca.pem \
    -e NO_PROXY=127.0.0.1 \
    "$image" -cert-dir /run/secrets/corvane -user-no 12345678901 \
    -o /var/lib/corvane/result.json -log /var/lib/corvane/corvane.log "$@"
}
# The same run outside, with the package's binary, in the same time zone.
outside() {
  local out=$1
  shift
  mkdir -p "$out"
  env -i PATH=/usr/bin:/bin TZ=Asia/Seoul CORVANE_PORTAL_URL="$portal" \
    SSL_CERT_FILE="$secrets/portal-ca.pem" NO_PROXY=127.0.0.1 \
    "$work/pkg/usr/bin/corvane" -cert-dir "$secrets" -user-no 12345678901 \
    -o "$out/result.json" -log "$out/corvane.log" "$@"
}

# Both documents, their extracted_at times set aside (two runs a few seconds
# apart); those must still be Seoul's local time. Everything else is equal.
same_document() {
  python3 - "$1" "$2" <<'EOF'
import json, re, sys
def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)
times = []
def strip(v):
    if isinstance(v, dict):
        out = {}
        for k, x in v.items():
            if k == "extracted_at":
                times.append(x)
                out[k] = "(time)"
            else:
                out[k] = strip(x)
        return out
    if isinstance(v, list):
        return [strip(x) for x in v]
    return v
a, b = strip(load(sys.argv[1])), strip(load(sys.argv[2]))
if a != b:
    sys.exit(f"the documents differ:\n{json.dumps(a, ensure_ascii=False)[:600]}\n{json.dumps(b, ensure_ascii=False)[:600]}")
bad = [t for t in times if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+09:00", t)]
if bad:
    sys.exit(f"extracted_at not in Seoul's time: {bad[:3]}")
EOF
}
no_secret_in() {
  local f
  for f in "$@"; do
    if grep -qF -- "$password" "$f"; then echo "the password is in $f"; return 1; fi
  done
}

runs_like_the_package() {
  local status=0 outside_status=0
  in_container "$work/run-ok" -password-file /run/secrets/corvane/password -mode full \
    >"$work/run-ok.stdout" 2>"$work/run-ok.stderr" || status=$?
  outside "$work/host-ok" -password-file "$secrets/password" -mode full \
    >/dev/null 2>&1 || outside_status=$?
  ((status == 0 && outside_status == 0)) ||
    { cat "$work/run-ok.stderr"; echo "exit status $status in the container, $outside_status outside"; return 1; }
  same_document "$work/run-ok/result.json" "$work/host-ok/result.json" || return 1
  [[ "$(stat -c %u "$work/run-ok/result.json")" == 10001 ]] || { echo "the document is not the user's"; return 1; }
  tail -n 1 "$work/run-ok/corvane.log" | grep -q '✅ 실행 결과: 성공, beneficiaries 3건' ||
    { tail -n 1 "$work/run-ok/corvane.log"; return 1; }
  [[ ! -s "$work/run-ok.stdout" ]] || { echo "standard output is not empty with -o"; return 1; }
  no_secret_in "$work/run-ok/result.json" "$work/run-ok/corvane.log" "$work/run-ok.stdout" "$work/run-ok.stderr"
}
check RunsReadOnlyNonRootAndWritesThePackagesDocument runs_like_the_package

fails_like_the_package() {
  local status=0 outside_status=0
  in_container "$work/run-fail" -password-file /run/secrets/corvane/wrong -mode full \
    >/dev/null 2>&1 || status=$?
  outside "$work/host-fail" -password-file "$secrets/wrong" -mode full >/dev/null 2>&1 ||
    outside_status=$?
  ((status == 1 && outside_status == 1)) ||
    { echo "exit status $status in the container, $outside_status outside, want 1"; return 1; }
  cmp "$work/run-fail/result.json" "$work/host-fail/result.json" || return 1
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["errorCode"]=="AUTH_INIT_FAILED", d' \
    "$work/run-fail/result.json" || return 1
  tail -n 1 "$work/run-fail/corvane.log" | grep -q '❌ 실행 결과: 실패 \[AUTH_INIT_FAILED\]' ||
    { tail -n 1 "$work/run-fail/corvane.log"; return 1; }
}
check FailsWithTheSameStatusAndDocument fails_like_the_package

# --- the Kubernetes manifests -----------------------------------------------
python3 scripts/kustomize_render.py deploy/kubernetes/cronjob >"$work/cronjob.yaml"
python3 scripts/kustomize_render.py deploy/kubernetes/indexed/sites/example >"$work/site.yaml"
manifests_validate() {
  python3 deploy/kubernetes/indexed/institutions.py --check deploy/kubernetes/indexed/sites/example ||
    return 1
  (cd tests/deploy && node validate.mjs "cronjob=$work/cronjob.yaml" "site=$work/site.yaml")
}
check ManifestsPassTheSchemaCheck manifests_validate

# Secrets as podman's kube play reads them: a Secret object whose data podman
# 4.3 writes out as YAML decodes it, hence !!binary for the bytes.
podman_secret() {
  local name=$1 dir=$2 f
  {
    printf 'apiVersion: v1\nkind: Secret\nmetadata:\n  name: %s\ntype: Opaque\ndata:\n' "$name"
    for f in signCert.der signPri.key; do
      printf '  %s: !!binary %s\n' "$f" "$(base64 -w0 "$dir/$f")"
    done
    printf '  password: !!binary %s\n' "$(printf '%s\n' "$password" | base64 -w0)"
    printf '  portal-ca.pem: !!binary %s\n' "$(base64 -w0 "$work/sim-ca.pem")"
  } >"$work/secret-$name.yaml"
  podman secret rm "$name" >/dev/null 2>&1 || true
  podman secret create "$name" "$work/secret-$name.yaml" >/dev/null
  rm -f "$work/secret-$name.yaml"
}
# Plays the pod of CRONJOB (index I for an Indexed Job) from RENDERED, waits
# for its end and prints the container's exit status.
play() {
  local rendered=$1 cronjob=$2 index=$3 ca=$4 out pod status
  out=$work/play-$cronjob-$index
  local index_args=()
  [[ -n "$index" ]] && index_args=(--index "$index")
  pod=$(python3 tests/deploy/kube_pod.py --rendered "$rendered" --cronjob "$cronjob" \
    --image "$image" --out "$out" "${index_args[@]}" --set "CORVANE_PORTAL_URL=$portal" \
    --set "SSL_CERT_FILE=$ca" --set NO_PROXY=127.0.0.1) || return 1
  local cms=()
  for f in "$out"/configmap-*.yaml; do cms+=(--configmap "$f"); done
  podman kube play --network host "${cms[@]}" "$out/pod.yaml" >&2 || return 1
  status=$(podman wait "$pod-corvane") || return 1
  podman logs "$pod-corvane" >&2 || true
  podman pod rm -f "$pod" >/dev/null
  # The volumes podman made of the ConfigMap and the Secrets are the pod's
  # (named after them); the next pod gets its own.
  podman volume rm -f corvane-institutions corvane-12345678901 corvane-12345678902 >/dev/null 2>&1 || true
  echo "$status"
}
volume_file() {
  echo "$(podman volume inspect --format '{{.Mountpoint}}' "$1")/$2"
}
# What a failed night left: the document's error and the log's last lines.
show_night() {
  local volume=$1
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d.get("errorCode"), d.get("error"))' \
    "$(volume_file "$volume" "$2")" || true
  tail -n 5 "$(volume_file "$volume" "$3")" || true
}
# A success document with the sections of the settings' modes, and the log
# line that says so.
night_went_well() {
  local doc=$1 log=$2
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["success"] is True, d
for s in ["beneficiaries", "contracts", "beneficiary_details", "payment_utilizations", "limit_exceeded", "staff_work"]:
    assert s in d, "no section " + s
' "$doc" || return 1
  tail -n 1 "$log" | grep -q '✅ 실행 결과: 성공' || { tail -n 1 "$log"; return 1; }
  no_secret_in "$doc" "$log"
}

cronjob_pod_runs() {
  podman_secret corvane-12345678901 "$work/npki/pbes2"
  local status
  status=$(play "$work/cronjob.yaml" corvane-12345678901 "" /run/secrets/corvane/portal-ca.pem) ||
    return 1
  [[ "$status" == 0 ]] ||
    { show_night corvane-data-12345678901 result.json corvane.log; echo "exit status $status"; return 1; }
  night_went_well "$(volume_file corvane-data-12345678901 result.json)" \
    "$(volume_file corvane-data-12345678901 corvane.log)"
}
check CronJobPodRunsUnderKubePlay cronjob_pod_runs

indexed_pods_run() {
  podman_secret corvane-12345678901 "$work/npki/pbes2"
  podman_secret corvane-12345678902 "$work/npki/legacy"
  local index code status
  for index in 0 1; do
    code=1234567890$((index + 1))
    status=$(play "$work/site.yaml" corvane "$index" "/run/secrets/corvane/$code/portal-ca.pem") ||
      return 1
    [[ "$status" == 0 ]] ||
      { show_night corvane-data "$code.json" "$code.log"; echo "index $index: exit status $status"; return 1; }
    night_went_well "$(volume_file corvane-data "$code.json")" "$(volume_file corvane-data "$code.log")" ||
      return 1
  done
}
check IndexedJobPodsRunUnderKubePlay indexed_pods_run

summary
((failed == 0))
