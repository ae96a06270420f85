#!/usr/bin/env bash
# The demo: installs what is missing, builds the release preset, makes
# throw-away NPKI credentials, starts the bundled portal simulator on a free
# loopback port and runs corvane against it. The result document goes to
# standard output, the script's own progress to standard error; the exit
# status is corvane's. Run as root from anywhere in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "demo: $*" >&2; }

bash scripts/install-deps.sh >&2

say "building the release preset"
cmake --preset release >&2
cmake --build --preset release --target corvane corvane-portal-sim npki-fixtures \
  -j "$(nproc)" >&2

bin=build/release
work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

user_no="12345678901"
password="demo-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
say "making demo credentials in ${work}"
"$bin/tools/npki_fixtures/npki-fixtures" --out "$work/npki" --password "$password" >&2
# The password goes to corvane in a file only its owner can read, never on
# its command line, where every local user could see it.
(umask 077 && printf '%s\n' "$password" >"$work/password")

say "starting the portal simulator"
"$bin/tools/portal_sim/corvane-portal-sim" --port 0 --ca-out "$work/sim-ca.pem" \
  --server-key "$work/npki/server/portal-key.pem" --server-cert "$work/npki/server/portal.der" \
  --ca "$work/npki/ca.der" --institution "$work/npki/pbes2:${user_no}" --beneficiaries 5 \
  >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's/^READY port=\([0-9]*\)$/\1/p' "$work/sim.out")
  [[ -n "$port" ]] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    cat "$work/sim.log" >&2
    say "the simulator did not start"
    exit 1
  fi
  sleep 0.1
done
if [[ -z "$port" ]]; then
  say "the simulator did not get ready"
  exit 1
fi
say "simulator listening on https://127.0.0.1:${port}"

# No CORVANE_PORTAL_CERT: like a fresh installation, corvane seals its login
# for the certificate the simulator shows in the TLS handshake.
say "running corvane -mode all"
status=0
CORVANE_PORTAL_URL="https://127.0.0.1:${port}" \
  SSL_CERT_FILE="$work/sim-ca.pem" \
  NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost \
  "$bin/src/corvane" -cert-dir "$work/npki/pbes2" -password-file "$work/password" -user-no "$user_no" \
  -mode all || status=$?

say "corvane exited with status ${status}; stopping the simulator"
exit "$status"
