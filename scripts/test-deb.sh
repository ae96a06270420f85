#!/usr/bin/env bash
# The Debian package stage of the test command (run as root on Debian 12):
# builds dist/corvane_<version>_amd64.deb (scripts/package-deb.sh, which has
# lintian check it), installs it with apt-get, checks what it installed, and
# removes it again. Progress goes to standard error; standard output gets one
# summary line, "deb: N checks run, P passed, F failed". Exit status 0 only
# when every check passed.
#
# A corvane package installed before the run is reinstalled from the test's
# package and removed with it.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
run=0
failed=0
check() {
  local name=$1
  shift
  run=$((run + 1))
  local out status=0
  out=$("$@" 2>&1) || status=$?
  if ((status == 0)); then
    echo "[    ok] deb.${name}" >&2
  else
    failed=$((failed + 1))
    echo "[FAILED] deb.${name}" >&2
    printf '%s\n' "$out" | tail -n 30 | sed 's/^/    /' >&2
  fi
}
summary() {
  echo "deb stage: $((SECONDS - started)) s" >&2
  echo "deb: ${run} checks run, $((run - failed)) passed, ${failed} failed"
}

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
  for f in "${files[@]}"; do [[ -f "$f" ]] || { echo "$f missing"; return 1; }; done
  # The dependencies are the libraries the binary links (dpkg-shlibdeps).
  dpkg-query -W -f='${Depends}\n' corvane | grep -q 'libssl3' ||
    { echo "Depends: $(dpkg-query -W -f='${Depends}' corvane)"; return 1; }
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
removes_everything() {
  # An enabled instance too: removing the package disables it.
  systemctl enable corvane@12345678901.timer >/dev/null 2>&1
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq corvane </dev/null
  removed=1
  local f
  for f in "${files[@]}" /etc/systemd/system/timers.target.wants/corvane@12345678901.timer; do
    if [[ -e "$f" || -L "$f" ]]; then echo "$f is still there"; return 1; fi
  done
  if command -v corvane; then return 1; fi
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq corvane </dev/null
  if dpkg-query -W -f='${Status}\n' corvane 2>/dev/null | grep -qv '^unknown\|not-installed'; then
    dpkg-query -W -f='${Status}\n' corvane
    return 1
  fi
}

check InstallsWithAptGet installs
check RunsFromPath runs_from_path
check InstalledItsFilesAndDependencies installed_its_files
check ManPageListsEveryFlag man_page_lists_every_flag
check SystemUserExists system_user_exists
check SystemdAcceptsTheUnits units_verify
check UnitsAreHardenedAndUseTheInstanceFiles units_are_hardened
check RemoveTakesItAllAway removes_everything
summary
((failed == 0))
