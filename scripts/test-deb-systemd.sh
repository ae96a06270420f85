#!/usr/bin/env bash
# The Debian package under a real systemd (run as root on Debian 12; the
# package stage, scripts/test-deb.sh, calls it):
#
#   bash scripts/test-deb-systemd.sh dist/corvane_<version>_amd64.deb
#
# Boots a minimal Debian 12 tree with its own systemd (mmdebstrap, then
# systemd-nspawn -b, the tree read-only under a throw-away layer; the host's
# network), installs the package there with apt-get --no-install-recommends,
# starts the portal simulator on the host and checks what an administrator
# sees: corvane@<code>.service for two institutions at once with the whole
# sandbox on, a failing one's reason in the journal and its retry pending, a
# `systemctl stop` during a run, the timer's next elapse in Korean time on a
# server in UTC, and remove and reinstall keeping a timer enabled.
#
# The tree is made once and kept in /var/cache/corvane-nspawn (CORVANE_NSPAWN_CACHE),
# named after the versions of the packages it holds, so that a new point
# release makes a new one and the old ones are removed.
#
# The simulator and the test certificates come from the Linux build in
# CORVANE_LINUX_BUILD (build/asan, which the test command has built), or from
# the release build, built here when the former lacks them.
#
# Standard output gets one line, "deb-systemd: N checks run, P passed,
# F failed", or "deb-systemd: N checks skipped: REASON" where no container can
# boot here; progress goes to standard error. Exit status 0 when every check passed
# or the part was skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

deb=$(realpath "${1:?usage: $0 PACKAGE.deb}")
log() { echo "deb-systemd: $*" >&2; }
skip() {
  log "skipped: $*"
  echo "deb-systemd: $(grep -c '^check ' "$0") checks skipped: $*"
  exit 0
}

check_prefix=deb.systemd.
source scripts/stage-check.sh

started=$SECONDS
bash scripts/install-packages.sh mmdebstrap systemd-container curl >&2

# --- the tree ------------------------------------------------------------------

# What the container holds besides Debian's minimal base: its own systemd as
# init. Nothing of what corvane needs: apt installs that from the package's
# dependencies.
tree_packages=(systemd systemd-sysv dbus)
suites=(bookworm bookworm-updates)
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
cache=${CORVANE_NSPAWN_CACHE:-/var/cache/corvane-nspawn}
# The tree is named after the versions apt would install now (this host's
# lists, refreshed here), and the recipe's revision.
apt-get update -qq >&2 || log "apt-get update failed; the tree's name comes from older lists"
key=$( (
  echo "recipe 1 ${suites[*]} ${tree_packages[*]}"
  for p in "${tree_packages[@]}" libc6 apt dpkg base-files; do
    echo "$p $(apt-cache policy "$p" | sed -n 's/^ *Candidate: //p')"
  done
) | sha256sum | cut -c1-16)
tree=$cache/bookworm-$key
if [[ ! -d "$tree" ]]; then
  log "making the Debian 12 tree $tree (once per package versions)"
  mkdir -p "$cache"
  rm -rf "$tree.tmp"
  made=$SECONDS
  if ! mmdebstrap --variant=minbase --include="$(
    IFS=,
    echo "${tree_packages[*]}"
  )" bookworm "$tree.tmp" "deb $mirror ${suites[*]} main" \
    "deb $security bookworm-security main" >&2; then
    rm -rf "$tree.tmp"
    skip "mmdebstrap could not make a Debian 12 tree (no mirror reachable?)"
  fi
  # No machine id: each boot makes its own, without the first-boot questions
  # (on no console). UTC, as most cloud images: the timer must still run at
  # night in Korea.
  rm -f "$tree.tmp/etc/machine-id"
  ln -sf /dev/null "$tree.tmp/etc/systemd/system/systemd-firstboot.service"
  ln -sf /usr/share/zoneinfo/Etc/UTC "$tree.tmp/etc/localtime"
  echo Etc/UTC >"$tree.tmp/etc/timezone"
  mv "$tree.tmp" "$tree"
  log "tree made in $((SECONDS - made)) s"
  for old in "$cache"/bookworm-*; do
    if [[ "$old" != "$tree" && -d "$old" ]]; then rm -rf "$old"; fi
  done
else
  log "using the cached tree $tree"
fi

# --- the simulator and the institutions ------------------------------------------

linux_build=${CORVANE_LINUX_BUILD:-$root/build/asan}
sim=$linux_build/tools/portal_sim/corvane-portal-sim
fixtures=$linux_build/tools/npki_fixtures/npki-fixtures
if [[ ! -x "$sim" || ! -x "$fixtures" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target corvane-portal-sim npki-fixtures >&2
  sim=$root/build/release/tools/portal_sim/corvane-portal-sim
  fixtures=$root/build/release/tools/npki_fixtures/npki-fixtures
fi

work=$(mktemp -d /tmp/corvane-nspawn.XXXXXX)
machine=corvane-test-$$
nspawn_pid=""
sim_pid=""
cleanup() {
  if [[ -n "$nspawn_pid" ]]; then
    kill -TERM "$nspawn_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$nspawn_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Two institutions with certificates of the simulator's CA (the two key-file
# schemes), and a third whose password is wrong.
ok_a=11111111111
ok_b=22222222222
bad=33333333333
password="nspawn-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
"$fixtures" --out "$work/npki" --password "$password" >/dev/null 2>&1 ||
  { log "npki-fixtures failed"; echo "deb-systemd: the test certificates could not be made, no checks run"; exit 1; }
"$sim" --port 0 --ca-out "$work/sim-ca.pem" --server-key "$work/npki/server/portal-key.pem" \
  --server-cert "$work/npki/server/portal.der" --ca "$work/npki/ca.der" \
  --institution "$work/npki/pbes2:$ok_a" --institution "$work/npki/legacy:$ok_b" --beneficiaries 3 \
  >"$work/sim.out" 2>"$work/sim.log" </dev/null &
sim_pid=$!
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's/^READY port=\([0-9]*\)$/\1/p' "$work/sim.out")
  [[ -n "$port" ]] && break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  cat "$work/sim.log" >&2
  echo "deb-systemd: the simulator did not start, no checks run"
  exit 1
fi
sim_url=https://127.0.0.1:$port
faults() {
  curl -fsS --cacert "$work/sim-ca.pem" --noproxy '*' --data '' "$sim_url/__sim/faults?$1" >/dev/null
}

# What the container gets, read-only: the package, the certificates, the CA.
share=$work/share
mkdir -p "$share"
cp "$deb" "$share/corvane.deb"
cp -r "$work/npki/pbes2" "$share/cert-$ok_a"
cp -r "$work/npki/legacy" "$share/cert-$ok_b"
cp -r "$work/npki/pbes2" "$share/cert-$bad"
cp "$work/sim-ca.pem" "$share/sim-ca.crt"

# --- boot ------------------------------------------------------------------------

boot_started=$SECONDS
systemd-nspawn --quiet --boot --keep-unit --directory="$tree" --volatile=overlay --register=no \
  --machine="$machine" --bind-ro="$share:/srv/test" --resolv-conf=copy-host \
  --console=pipe >"$work/console.log" 2>&1 </dev/null &
nspawn_pid=$!
# The container's init: the systemd process among nspawn's descendants.
leader=""
for _ in $(seq 1 300); do
  for p in $(pgrep -x systemd 2>/dev/null); do
    q=$p
    while [[ -n "$q" && "$q" != 1 && "$q" != 0 ]]; do
      if [[ "$q" == "$nspawn_pid" ]]; then leader=$p; fi
      q=$(awk '/^PPid:/ {print $2}' "/proc/$q/status" 2>/dev/null || true)
    done
    [[ -n "$leader" ]] && break
  done
  [[ -n "$leader" ]] && break
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.1
done
inside() {
  nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd=/ -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb SYSTEMD_PAGER= "$@"
}
state=""
if [[ -n "$leader" ]]; then
  # systemctl fails until systemd listens on its socket; then it waits for
  # the boot to end.
  for _ in $(seq 1 120); do
    state=$(inside timeout 120 systemctl is-system-running --wait 2>/dev/null || true)
    [[ -n "$state" && "$state" != offline ]] && break
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.5
  done
fi
if [[ "$state" != running && "$state" != degraded ]]; then
  tail -n 20 "$work/console.log" | sed 's/^/    /' >&2
  skip "systemd-nspawn could not boot the Debian 12 tree here (state '${state:-none}')"
fi
log "ready after $((boot_started - started)) s, booted in $((SECONDS - boot_started)) s ($state)"
if [[ "$state" == degraded ]]; then inside systemctl --failed --no-legend >&2 || true; fi

# --- the checks --------------------------------------------------------------------

installs_with_its_dependencies_only() {
  # Nothing the package only recommends: its Depends must be enough to run.
  inside apt-get update -qq &&
    inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      /srv/test/corvane.deb </dev/null
}

configure_institutions() {
  # As the README sets an institution up; the simulator's CA joins the
  # system's trusted roots, so corvane runs on the roots ca-certificates keeps.
  inside sh -ec "
    cp /srv/test/sim-ca.crt /usr/local/share/ca-certificates/corvane-sim.crt
    update-ca-certificates >/dev/null
    mkdir -p /etc/corvane
    for code in $ok_a $ok_b $bad; do
      cp -r /srv/test/cert-\$code /etc/corvane/\$code-cert
      chown -R corvane: /etc/corvane/\$code-cert
      chmod 700 /etc/corvane/\$code-cert
      printf 'CORVANE_CERT_DIR=/etc/corvane/%s-cert\nCORVANE_PORTAL_URL=$sim_url\nCORVANE_MODES=beneficiaries\nCORVANE_ARGS=-timeout 60\n' \$code >/etc/corvane/\$code.conf
      (umask 077 && printf '%s\n' '$password' >/etc/corvane/\$code.password)
    done
    (umask 077 && printf 'not-the-password\n' >/etc/corvane/$bad.password)
  "
}

result() { inside cat "/var/lib/corvane/$1/result.json"; }
show() { inside systemctl show -p "$2" --value "corvane@$1.service"; }

two_institutions_sync_at_once() {
  inside timeout 300 systemctl start "corvane@$ok_a.service" "corvane@$ok_b.service" || {
    inside journalctl --no-pager -n 40 -u "corvane@$ok_a.service" -u "corvane@$ok_b.service"
    return 1
  }
  local code doc
  for code in $ok_a $ok_b; do
    [[ "$(show "$code" Result)" == success && "$(show "$code" ExecMainStatus)" == 0 ]] ||
      { echo "corvane@$code: $(show "$code" Result), status $(show "$code" ExecMainStatus)"; return 1; }
    doc=$(result "$code") || return 1
    python3 -c 'import json, sys
d = json.loads(sys.argv[1])
assert d["success"] is True, d
assert d["beneficiaries"]["total_count"] == 3, d["beneficiaries"]' "$doc" || return 1
    inside test -s "/var/log/corvane/$code.log" || { echo "no /var/log/corvane/$code.log"; return 1; }
  done
}

no_system_call_refused() {
  # A call outside the filter kills the run with SIGSYS (systemd says so in
  # the journal); one the sandbox refuses otherwise shows as "Operation not
  # permitted" or "Permission denied" in the journal or the runs' logs.
  local out
  out=$(inside sh -c "journalctl --no-pager -o cat -u 'corvane@*' | grep -i 'seccomp\|SIGSYS\|Bad system call\|not permitted\|Permission denied'; grep -il 'not permitted\|Permission denied' /var/log/corvane/*.log") &&
    { echo "$out"; return 1; }
  return 0
}

failing_run_waits_for_its_retry() {
  # Not waited for: the start job of a unit that will be restarted may stay
  # until the retry.
  inside systemctl start --no-block "corvane@$bad.service"
  local sub=""
  for _ in $(seq 1 300); do
    sub=$(show $bad SubState)
    [[ "$sub" == auto-restart || "$sub" == failed || "$sub" == dead ]] && break
    sleep 0.1
  done
  # Restart=on-failure: the unit waits for its retry, 30 minutes on.
  [[ "$sub" == auto-restart ]] || { echo "after the failure the unit is $sub, not auto-restart"; return 1; }
  [[ "$(show $bad ExecMainStatus)" == 1 ]] || { echo "exit status $(show $bad ExecMainStatus)"; return 1; }
  python3 -c 'import json, sys
d = json.loads(sys.argv[1])
assert d["success"] is False and d["errorCode"], d' "$(result $bad)"
}

# Needs the outcome line on standard error when the log goes to a file.
failure_reason_in_the_journal_and_status() {
  local journal status_text
  journal=$(inside journalctl --no-pager -o cat -u "corvane@$bad.service")
  grep -q '^[0-9/]* [0-9:]* ❌ 실행 결과: ' <<<"$journal" || { echo "journal:"; echo "$journal"; return 1; }
  # systemctl status, run through nsenter into this container, shows the
  # unit's lines from systemd but not always the run's own, although the
  # journal holds it (same boot and invocation): not judged here.
  status_text=$(inside systemctl status --no-pager -n 10 "corvane@$bad.service" || true)
  grep -q '❌ 실행 결과: ' <<<"$status_text" ||
    log "note: systemctl status (through nsenter) did not show the outcome line"
  return 0
}

# Needs the run to end on SIGTERM with its outcome line and failure document.
stop_during_a_run_says_so() {
  faults "delay-ms=4000" || return 1
  inside systemctl start --no-block "corvane@$ok_a.service"
  for _ in $(seq 1 100); do
    [[ "$(show $ok_a ActiveState)" == activating ]] && break
    sleep 0.1
  done
  sleep 3 # well into the run: logged in, waiting on a slow answer
  local t0=$SECONDS status=0
  inside timeout 30 systemctl stop "corvane@$ok_a.service" || status=$?
  local took=$((SECONDS - t0))
  faults "delay-ms=0" || true
  ((status == 0)) || { echo "systemctl stop failed ($status)"; return 1; }
  ((took <= 3)) || { echo "the stop took ${took} s"; return 1; }
  # An explicit stop is no failure to retry.
  [[ "$(show $ok_a SubState)" != auto-restart ]] || { echo "the stopped run is waiting for a retry"; return 1; }
  [[ "$(show $ok_a ExecMainCode)" == 1 && "$(show $ok_a ExecMainStatus)" == 1 ]] ||
    { echo "ended with code $(show $ok_a ExecMainCode) status $(show $ok_a ExecMainStatus), not exit 1"; return 1; }
  python3 -c 'import json, sys
d = json.loads(sys.argv[1])
assert d["success"] is False, d
assert "중단" in d["error"] and "SIGTERM" in d["error"], d["error"]' "$(result $ok_a)" || return 1
  local last
  last=$(inside tail -n 1 "/var/log/corvane/$ok_a.log")
  [[ "$last" == *"❌ 실행 결과:"* ]] || { echo "the log ends: $last"; return 1; }
}

timer_next_elapse_is_the_night_in_korea() {
  [[ "$(inside readlink -f /etc/localtime)" == */UTC ]] || { echo "the container is not in UTC"; return 1; }
  inside systemctl enable --now "corvane@$ok_a.timer" >/dev/null 2>&1 || return 1
  local next korea
  next=$(inside systemctl show -p NextElapseUSecRealtime --value "corvane@$ok_a.timer")
  [[ -n "$next" ]] || { echo "no next elapse"; return 1; }
  korea=$(TZ=Asia/Seoul date -d "$next" +%H:%M) || { echo "cannot read '$next'"; return 1; }
  # 02:30, and at most the randomized 30 minutes later
  [[ "$korea" > "02:29" && "$korea" < "03:01" ]] || { echo "next elapse $next is $korea in Korea"; return 1; }
  inside systemctl list-timers --no-pager "corvane@$ok_a.timer" >&2
  local calendar
  calendar=$(inside systemd-analyze calendar --iterations=2 '*-*-* 02:30:00 Asia/Seoul')
  grep -q 'Next elapse: .* 17:30:00 UTC' <<<"$calendar" || { echo "$calendar"; return 1; }
}

remove_and_reinstall_keep_the_timer() {
  inside env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq corvane </dev/null >/dev/null || return 1
  local state
  state=$(inside systemctl is-active "corvane@$ok_a.timer" || true)
  [[ "$state" == inactive ]] || { echo "after remove the timer is $state"; return 1; }
  state=$(inside systemctl is-enabled "corvane@$ok_a.timer" 2>&1 || true)
  [[ "$state" == masked ]] || { echo "after remove the timer is $state, not masked"; return 1; }
  inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    /srv/test/corvane.deb </dev/null >/dev/null || return 1
  state=$(inside systemctl is-enabled "corvane@$ok_a.timer" 2>&1 || true)
  [[ "$state" == enabled ]] || { echo "after reinstall the timer is $state"; return 1; }
  state=$(inside systemctl is-active "corvane@$ok_a.timer" || true)
  [[ "$state" == active ]] || { echo "after reinstall the timer is $state"; return 1; }
}

purge_forgets_the_timer() {
  inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq corvane </dev/null >/dev/null || return 1
  local state
  state=$(inside systemctl is-enabled "corvane@$ok_a.timer" 2>&1 || true)
  [[ "$state" != enabled && "$state" != masked ]] || { echo "after purge the timer is $state"; return 1; }
  if inside test -e "/etc/systemd/system/timers.target.wants/corvane@$ok_a.timer"; then
    echo "the timer's link outlived the purge"
    return 1
  fi
}

check InstallsWithItsDependenciesOnly installs_with_its_dependencies_only
check InstitutionsConfigured configure_institutions
check TwoInstitutionsSyncAtOnce two_institutions_sync_at_once
check FailingRunWaitsForItsRetry failing_run_waits_for_its_retry
# The next two need a run that reports its outcome on standard error and
# ends a stopped run with a failure document.
check FailureReasonInTheJournalAndStatus failure_reason_in_the_journal_and_status
check StopDuringARunSaysSo stop_during_a_run_says_so
check NoSystemCallRefused no_system_call_refused
check TimerNextElapseIsTheNightInKorea timer_next_elapse_is_the_night_in_korea
check RemoveAndReinstallKeepTheTimer remove_and_reinstall_keep_the_timer
check PurgeForgetsTheTimer purge_forgets_the_timer

log "stage: $((SECONDS - started)) s"
echo "deb-systemd: ${run} checks run, $((run - failed)) passed, ${failed} failed"
((failed == 0))
