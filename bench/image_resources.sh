#!/usr/bin/env bash
# What one institution's night costs in the container: the image (built by
# scripts/build-image.sh, loaded into podman) runs corvane against the portal
# simulator for institutions of N beneficiaries, restricted as a platform
# runs it, and its cgroup is read while it runs: peak memory
# (memory.max_usage_in_bytes), CPU time (cpuacct.usage), and the wall time.
# Run as root from the repository after scripts/test-image.sh's set-up
# (podman, runc) and an asan build of the simulator:
#
#   bash bench/image_resources.sh [MODES] [N...]     (default: full 20 100)
#
# Prints one line per run: "modes N beneficiaries: wall S s, cpu S s, peak memory M MiB".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

modes=${1:-full}
shift || true
counts=("$@")
((${#counts[@]})) || counts=(20 100)
bin=${CORVANE_LINUX_BUILD:-$root/build/asan}
deb=$(ls -t dist/corvane_*_amd64.deb | head -n 1)
image=localhost/corvane:$(dpkg-deb -f "$deb" Version)
podman image exists "$image" || podman load -q -i "dist/corvane-$(dpkg-deb -f "$deb" Version)-oci.tar" >&2

work=$(mktemp -d /tmp/corvane-image-bench.XXXXXX)
export CONTAINERS_CONF=$work/containers.conf
printf '[containers]\ndefault_ulimits = []\n[engine]\nruntime = "runc"\ncgroup_manager = "cgroupfs"\nevents_logger = "file"\n' \
  >"$CONTAINERS_CONF"
sim=""
cleanup() {
  if [[ -n "$sim" ]]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

password="bench-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
"$bin/tools/npki_fixtures/npki-fixtures" --out "$work/npki" --password "$password" >/dev/null 2>&1
secrets=$work/secrets
install -d -m 700 -o 10001 -g 10001 "$secrets"
install -m 400 -o 10001 -g 10001 "$work/npki/pbes2/signCert.der" "$work/npki/pbes2/signPri.key" "$secrets/"
(umask 077 && printf '%s\n' "$password" >"$secrets/password")
chown 10001:10001 "$secrets/password"

for n in "${counts[@]}"; do
  TZ=Asia/Seoul "$bin/tools/portal_sim/corvane-portal-sim" --port 0 --ca-out "$work/sim-ca.pem" \
    --server-key "$work/npki/server/portal-key.pem" --server-cert "$work/npki/server/portal.der" \
    --ca "$work/npki/ca.der" --institution "$work/npki/pbes2:12345678901" --beneficiaries "$n" \
    >"$work/sim.out" 2>"$work/sim.log" &
  sim=$!
  port=""
  for _ in $(seq 1 300); do
    port=$(sed -n 's/^READY port=\([0-9]*\)$/\1/p' "$work/sim.out")
    [[ -n "$port" ]] && break
    sleep 0.1
  done
  [[ -n "$port" ]] || { echo "the simulator did not start" >&2; exit 1; }
  install -m 444 "$work/sim-ca.pem" "$secrets/portal-ca.pem"
  out=$work/out-$n
  install -d -m 700 -o 10001 -g 10001 "$out"
  start=$(date +%s.%N)
  id=$(podman run -d --read-only --user 10001:10001 --cap-drop ALL \
    --security-opt no-new-privileges --network host \
    -v "$secrets/signCert.der:/run/secrets/corvane/signCert.der:ro" \
    -v "$secrets/signPri.key:/run/secrets/corvane/signPri.key:ro" \
    -v "$secrets/password:/run/secrets/corvane/password:ro" \
    -v "$secrets/portal-ca.pem:/run/secrets/corvane/portal-ca.pem:ro" -v "$out:/var/lib/corvane" \
    -e CORVANE_PORTAL_URL="https://127.0.0.1:$port" -e SSL_CERT_FILE=/run/secrets/corvane/portal-ca.pem \
    -e NO_PROXY=127.0.0.1 "$image" -cert-dir /run/secrets/corvane \
    -password-file /run/secrets/corvane/password -user-no 12345678901 -mode "$modes" \
    -timeout 1800 -o /var/lib/corvane/result.json -log /var/lib/corvane/corvane.log)
  memory=/sys/fs/cgroup/memory/libpod_parent/libpod-$id
  cpu=/sys/fs/cgroup/cpuacct/libpod_parent/libpod-$id
  peak=0
  used=0
  # The cgroup goes with the container: read it until then.
  while [[ "$(podman inspect --format '{{.State.Running}}' "$id")" == true ]]; do
    peak=$(cat "$memory/memory.max_usage_in_bytes" 2>/dev/null || echo "$peak")
    used=$(cat "$cpu/cpuacct.usage" 2>/dev/null || echo "$used")
    sleep 0.2
  done
  end=$(date +%s.%N)
  status=$(podman wait "$id")
  podman rm "$id" >/dev/null
  kill "$sim" && wait "$sim" 2>/dev/null || true
  sim=""
  awk -v m="$modes" -v n="$n" -v s="$status" -v w="$(awk -v a="$start" -v b="$end" 'BEGIN{print b-a}')" \
    -v c="$used" -v p="$peak" 'BEGIN{printf "%s %d beneficiaries: exit %s, wall %.1f s, cpu %.1f s, peak memory %.1f MiB\n", m, n, s, w, c/1e9, p/1048576}'
done
