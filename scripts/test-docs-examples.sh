#!/usr/bin/env bash
# The documentation's examples, run (as root on Debian 12, from anywhere in the
# repository):
#
#   bash scripts/test-docs-examples.sh
#
# Every command block of README.md, docs/*.md and the man page's source
# docs/corvane.1.scd is marked: those that run here run against the simulator
# in one shell, documents in a fixed order (the simulator's walkthrough first),
# and must write the output and end with the exit status the block shows;
# those that cannot (root set-up, Windows) are checked with bash -n or
# systemd-analyze verify where a checker exists (scripts/docs_examples.py says
# how a block is written). The man page must also build with scdoc and name
# every flag of `corvane -h`.
#
# corvane, the simulator and the test-key generator come from the release
# build, built here when missing; CORVANE_LINUX_BUILD names another build
# (scripts/test.sh passes the asan build it has made anyway).
# Progress and failures go to standard error; standard output gets one summary
# line. Exit status 0 only when every example passed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-packages.sh python3 curl scdoc python3-jsonschema systemd >&2

if [[ -n "${CORVANE_LINUX_BUILD:-}" ]]; then
  bin=$CORVANE_LINUX_BUILD
else
  bin=$root/build/release
  cmake --preset release >/dev/null
  cmake --build --preset release --target corvane corvane-portal-sim npki-fixtures \
    -j "$(nproc)" >&2
fi
for exe in "$bin/src/corvane" "$bin/tools/portal_sim/corvane-portal-sim" \
  "$bin/tools/npki_fixtures/npki-fixtures"; do
  if [[ ! -x "$exe" ]]; then
    echo "docs: ${exe} is not built, no examples run"
    exit 1
  fi
done

# The man page builds, and documents every flag the program lists.
man_failed=0
if ! scdoc <docs/corvane.1.scd >/dev/null; then
  echo "docs/corvane.1.scd: scdoc refuses it" >&2
  man_failed=1
fi
while read -r flag; do
  if ! grep -qF -- "*${flag}*" docs/corvane.1.scd; then
    echo "docs/corvane.1.scd does not describe ${flag} of corvane -h" >&2
    man_failed=1
  fi
done < <("$bin/src/corvane" -h 2>&1 >/dev/null | sed -n 's/^  \(-[^ ]*\).*/\1/p')

# The walkthroughs' simulators listen on the ports their pages name.
if { (exec 3<>/dev/tcp/127.0.0.1/8443) || (exec 3<>/dev/tcp/127.0.0.1/8444); } 2>/dev/null; then
  echo "docs: port 8443 or 8444 is taken; the walkthroughs need them, no examples run"
  exit 1
fi

status=0
line=$(python3 scripts/docs_examples.py --bin "$bin" --docs "$root/docs" \
  --junit "${DOCS_JUNIT:-/dev/null}" \
  docs/simulator.md README.md docs/usage.md docs/certificates.md docs/modes.md \
  docs/integrators.md docs/nightly.md docs/windows.md docs/development.md \
  docs/corvane.1.scd) || status=$?
if ((man_failed)); then
  line+="; the man page is incomplete or does not build"
  status=1
fi
echo "${line:-docs: no summary (exit status ${status})}"
exit "$status"
