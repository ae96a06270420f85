#!/usr/bin/env bash
# The Debian package stage of the test command (run as root on Debian 12):
# builds dist/corvane_<version>_amd64.deb (scripts/package-deb.sh, which has
# lintian check it), installs it with apt-get, checks what it installed, and
# removes it again; then runs it under a real systemd in a booted Debian 12
# container (scripts/test-deb-systemd.sh). Progress goes to standard error;
# standard output gets one summary line, "deb: N checks run, P passed,
# F failed" (and ", S skipped" with the reason when the container cannot
# boot). Exit status 0 only when every check passed.
#
# A corvane package installed before the run is reinstalled from the test's
# package and removed with it.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
check_prefix=deb.
source scripts/stage-check.sh
skipped=0
skip_reason=""
summary() {
  echo "deb stage: $((SECONDS - started)) s" >&2
  local line="deb: ${run} checks run, $((run - failed)) passed, ${failed} failed"
  if ((skipped > 0)); then line+=", ${skipped} skipped (under systemd: ${skip_reason})"; fi
  echo "$line"
}

# hardening-check (devscripts) and logrotate, when the stage runs alone
bash scripts/install-packages.sh devscripts logrotate >&2
if ! deb=$(bash scripts/package-deb.sh); then
  echo "deb: the package could not be built or lintian reports errors, no checks run"
  exit 1
fi
# shellcheck source=/dev/null
source build/release/release.env
version_line="corvane ${CORVANE_VERSION}-linux-$(dpkg --print-architecture)"
units=(/usr/lib/systemd/system/corvane@.service /usr/lib/systemd/system/corvane@.timer)
files=(/usr/bin/corvane /usr/share/man/man1/corvane.1.gz /usr/lib/sysusers.d/corvane.conf
  /usr/share/doc/corvane/copyright /usr/share/doc/corvane/README.md
  /usr/share/doc/corvane/result.schema.json /usr/share/doc/corvane/docs/nightly.md
  /usr/share/doc/corvane/docs/integrators.md /usr/share/doc/corvane/bindings/csharp/CorvaneResult.cs
  /usr/share/doc/corvane/bindings/python/corvane_result.py
  /usr/share/doc/corvane/bindings/typescript/corvane-result.ts "${units[@]}")
conffiles=(/etc/logrotate.d/corvane)
timer_link=/etc/systemd/system/timers.target.wants/corvane@12345678901.timer
mask_link=/etc/systemd/system/corvane@12345678901.timer

removed=0
cleanup() {
  if ((!removed)); then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq corvane >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

installs() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "./${deb}" </dev/null
}
runs_from_path() {
  local path line
  path=$(command -v corvane)
  line=$(corvane -version)
  [[ "$path" == /usr/bin/corvane && "$line" == "$version_line" ]] ||
    { echo "corvane is $path and prints '$line', expected /usr/bin/corvane and '$version_line'"; return 1; }
}
installed_its_files() {
  local f
  for f in "${files[@]}" "${conffiles[@]}"; do [[ -f "$f" ]] || { echo "$f missing"; return 1; }; done
  # The dependencies are the libraries the binary links (dpkg-shlibdeps),
  # the trusted roots libcurl only recommends, and the timer's zone data.
  local depends dep
  depends=$(dpkg-query -W -f='${Depends}' corvane)
  for dep in libssl3 ca-certificates tzdata; do
    grep -qw -- "$dep" <<<"$depends" || { echo "Depends: $depends lacks $dep"; return 1; }
  done
  # The retention is the administrator's to change: dpkg keeps it as a conffile.
  for f in "${conffiles[@]}"; do
    dpkg-query -W -f='${Conffiles}\n' corvane | grep -q "^ $f " ||
      { echo "$f is no conffile: $(dpkg-query -W -f='${Conffiles}' corvane)"; return 1; }
  done
  # Whoever builds it, the package names the project as its maintainer.
  local maintainer
  maintainer=$(dpkg-query -W -f='${Maintainer}' corvane)
  [[ "$maintainer" == "$CORVANE_MAINTAINER" ]] ||
    { echo "Maintainer: $maintainer, expected $CORVANE_MAINTAINER"; return 1; }
}
built_with_debians_hardening() {
  # fortify, stack protector, PIE, RELRO and BIND_NOW, read from the binary.
  # Control-flow integrity (-fcf-protection) is not among Debian 12's build
  # flags for amd64; the stack clash check only says "unknown" without it.
  hardening-check --nocfprotection /usr/bin/corvane
}
logs_rotate_as_the_service_user() {
  # A real rotation of a log as the service leaves it: the folder and file the
  # user corvane owns. Rotated twice, the older copy is compressed and no new
  # log is made (corvane makes its own on the next run).
  local dir=/var/log/corvane state out
  state=$(mktemp)
  install -d -o corvane -g corvane -m 755 "$dir"
  install -o corvane -g corvane -m 600 /dev/null "$dir/12345678901.log"
  echo "a night's log" >"$dir/12345678901.log"
  out=$(logrotate -f -s "$state" /etc/logrotate.d/corvane 2>&1) || { echo "$out"; rm -f "$state"; return 1; }
  install -o corvane -g corvane -m 600 /dev/null "$dir/12345678901.log"
  echo "the next night's log" >"$dir/12345678901.log"
  out=$(logrotate -f -s "$state" /etc/logrotate.d/corvane 2>&1) || { echo "$out"; rm -f "$state"; return 1; }
  rm -f "$state"
  local listing
  listing=$(find "$dir" -mindepth 1 -printf '%M %u %g %f\n' | sort)
  [[ "$listing" == "-rw------- corvane corvane 12345678901.log.1
-rw------- corvane corvane 12345678901.log.2.gz" ]] || { echo "after two rotations: $listing"; return 1; }
  [[ "$(zcat "$dir/12345678901.log.2.gz")" == "a night's log" ]] || { echo "the compressed copy is not the first log"; return 1; }
  rm -rf "$dir"
}
timer_runs_at_half_past_two_in_korea() {
  # The calendar of the installed timer, whatever the server's zone: 02:30 in
  # Korea is 17:30 UTC the day before.
  local calendar out
  calendar=$(sed -n 's/^OnCalendar=//p' /usr/lib/systemd/system/corvane@.timer)
  out=$(TZ=UTC systemd-analyze calendar --iterations=2 "$calendar") || { echo "$out"; return 1; }
  grep -q 'Next elapse: .* 17:30:00 UTC' <<<"$out" || { echo "$out"; return 1; }
  out=$(TZ=America/New_York systemd-analyze calendar "$calendar") || { echo "$out"; return 1; }
  grep -q 'Next elapse: .* \(12\|13\):30:00 E[SD]T' <<<"$out" || { echo "$out"; return 1; }
}
man_page_lists_every_flag() {
  local page flag
  page=$(MANWIDTH=200 man --no-hyphenation --no-justification corvane 2>/dev/null) ||
    page=$(zcat /usr/share/man/man1/corvane.1.gz)
  while read -r flag; do
    grep -qF -- "$flag" <<<"$page" || { echo "the man page lacks $flag"; return 1; }
  done < <(corvane -h 2>&1 >/dev/null | sed -n 's/^  \(-[^ ]*\).*/\1/p')
  # The hand-written page, not a listing: the exit statuses and the environment.
  for section in 'EXIT STATUS' ENVIRONMENT CORVANE_PASSWORD INVALID_ARGS; do
    grep -qF -- "$section" <<<"$page" || { echo "the man page lacks $section"; return 1; }
  done
}
system_user_exists() {
  getent passwd corvane | grep -q '^corvane:' || { echo "no user corvane"; return 1; }
}
units_verify() {
  # systemd-analyze checks the instances as systemd would load them, the
  # binary of ExecStart and the man page of Documentation= included.
  local out
  out=$(cd /usr/lib/systemd/system &&
    SYSTEMD_LOG_LEVEL=notice systemd-analyze verify corvane@12345678901.service \
      corvane@12345678901.timer 2>&1) || { echo "$out"; return 1; }
  # systemd-analyze's exit status passes some faults (an unknown setting);
  # the units' own lines must say nothing.
  if grep -i 'corvane@' <<<"$out"; then return 1; fi
}
units_are_hardened() {
  local setting
  for setting in ProtectSystem=strict PrivateTmp=yes NoNewPrivileges=yes \
    'LoadCredential=password:/etc/corvane/%i.password' 'EnvironmentFile=/etc/corvane/%i.conf' \
    '-o /var/lib/corvane/%i/' '-log /var/log/corvane/'; do
    grep -qF -- "$setting" /usr/lib/systemd/system/corvane@.service ||
      { echo "corvane@.service lacks $setting"; return 1; }
  done
  for setting in RandomizedDelaySec= Persistent=true OnCalendar=; do
    grep -qF -- "$setting" /usr/lib/systemd/system/corvane@.timer ||
      { echo "corvane@.timer lacks $setting"; return 1; }
  done
}
remove_keeps_enabled_instances_masked() {
  # An enabled instance: removing the package takes its files and keeps the
  # enablement, the instance masked while its unit is gone.
  systemctl enable corvane@12345678901.timer >/dev/null 2>&1
  [[ -L "$timer_link" ]] || { echo "systemctl enable made no $timer_link"; return 1; }
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq corvane </dev/null
  local f
  for f in "${files[@]}"; do
    if [[ -e "$f" || -L "$f" ]]; then echo "$f is still there"; return 1; fi
  done
  if command -v corvane; then return 1; fi
  [[ -L "$timer_link" ]] || { echo "removing dropped the enablement $timer_link"; return 1; }
  [[ "$(readlink "$mask_link")" == /dev/null ]] || { echo "$mask_link is no mask"; return 1; }
  # A conffile stays until the purge.
  [[ -f /etc/logrotate.d/corvane ]] || { echo "removing took /etc/logrotate.d/corvane"; return 1; }
}
reinstall_brings_the_instance_back() {
  installs >/dev/null
  [[ -L "$timer_link" ]] || { echo "$timer_link is gone"; return 1; }
  if [[ -e "$mask_link" || -L "$mask_link" ]]; then echo "$mask_link is still there"; return 1; fi
  local state
  state=$(systemctl is-enabled corvane@12345678901.timer 2>&1) || true
  [[ "$state" == enabled ]] || { echo "corvane@12345678901.timer is $state"; return 1; }
}
an_administrators_own_mask_stays() {
  # A mask the administrator made is theirs: neither remove nor reinstall
  # lifts it (deb-systemd-helper unmasks only what it masked).
  systemctl mask corvane@22222222222.timer >/dev/null 2>&1
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq corvane </dev/null
  installs >/dev/null
  local link=/etc/systemd/system/corvane@22222222222.timer
  [[ "$(readlink "$link")" == /dev/null ]] || { echo "the administrator's mask $link is gone"; return 1; }
  rm -f "$link"
}
purge_forgets_everything() {
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq corvane </dev/null
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq corvane </dev/null
  removed=1
  local f
  for f in "$timer_link" "$mask_link" "${conffiles[@]}" /var/lib/systemd/deb-systemd-helper-masked/corvane@12345678901.timer; do
    if [[ -e "$f" || -L "$f" ]]; then echo "$f is still there"; return 1; fi
  done
  if dpkg-query -W -f='${Status}\n' corvane 2>/dev/null | grep -qv '^unknown\|not-installed'; then
    dpkg-query -W -f='${Status}\n' corvane
    return 1
  fi
}

check InstallsWithAptGet installs
check RunsFromPath runs_from_path
check InstalledItsFilesAndDependencies installed_its_files
check BuiltWithDebiansHardening built_with_debians_hardening
check LogsRotateAsTheServiceUser logs_rotate_as_the_service_user
check TimerRunsAtHalfPastTwoInKorea timer_runs_at_half_past_two_in_korea
check ManPageListsEveryFlag man_page_lists_every_flag
check SystemUserExists system_user_exists
check SystemdAcceptsTheUnits units_verify
check UnitsAreHardenedAndUseTheInstanceFiles units_are_hardened
check RemoveKeepsEnabledInstancesMasked remove_keeps_enabled_instances_masked
check ReinstallBringsTheInstanceBack reinstall_brings_the_instance_back
check AnAdministratorsOwnMaskStays an_administrators_own_mask_stays
check PurgeForgetsEverything purge_forgets_everything

# The package under a real systemd, in a booted Debian 12 container.
systemd_status=0
systemd_line=$(bash scripts/test-deb-systemd.sh "$deb") || systemd_status=$?
if [[ "$systemd_line" =~ ^deb-systemd:\ ([0-9]+)\ checks\ run,\ [0-9]+\ passed,\ ([0-9]+)\ failed$ ]]; then
  run=$((run + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
elif [[ "$systemd_line" =~ ^deb-systemd:\ ([0-9]+)\ checks\ skipped:\ (.*)$ ]]; then
  skipped=${BASH_REMATCH[1]}
  skip_reason=${BASH_REMATCH[2]}
else
  # It could not even set its checks up: one failure.
  run=$((run + 1))
  failed=$((failed + 1))
  echo "[FAILED] deb.systemd: ${systemd_line:-no summary} (exit status ${systemd_status})" >&2
fi
summary
((failed == 0))
