#!/usr/bin/env bash
# The Windows stage of the test command (run as root on Debian 12): cross-builds
# corvane.exe, the Windows unit test programs and the release archive
# (scripts/build-windows.sh), then runs under Wine, with `ctest --preset windows`:
#   - the unit tests of the platform layer, key loading and the login proofs,
#     and the wire formats;
#   - the DLLs corvane.exe imports, checked against those Windows provides;
#   - the release archive's content (its exe hardened, with its version resource
#     and manifest, the bill of materials, fixed entry order, times and modes),
#     and its exe signed with a code-signing key of the test's own CA;
#   - the exe and the archive built a second time in another folder without
#     ccache (scripts/rebuild-windows.sh; the test command makes that build
#     beside the Linux stages), byte for byte the same;
#   - corvane.exe against the simulator of the Linux build (build/asan, which
#     scripts/test.sh has built; CORVANE_LINUX_BUILD overrides), each document
#     compared byte for byte with the Linux corvane's of the same run.
# Progress goes to standard error; standard output gets one summary line,
# "windows: N tests run, P passed, F failed". Exit status 0 only when all passed
# and at least one ran.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
if ! bash scripts/build-windows.sh --tests --dist >&2; then
  echo "windows: build failed, no tests run"
  exit 1
fi
built=$SECONDS

# A throw-away Wine prefix. Its services are started before any run whose
# output is captured (they would inherit and hold the pipe), and one
# wineserver serves every run.
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/corvane-wine.XXXXXX)
export WINEDEBUG=-all
# Wine gives Windows the zone of TZ; the Linux runs compared with it use the same.
export TZ=Asia/Seoul
# Wine turns arguments and environment into UTF-16 by the Unix locale.
export LANG=C.UTF-8
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wineserver" -p30
"$wine" wineboot --init </dev/null >/dev/null 2>&1
booted=$SECONDS

results=build/windows/test-results
rm -f "$results"/*.xml
status=0
ctest --preset windows >&2 || status=$?

# Every test wrote a GoogleTest-style XML file; count their cases.
tests=0
failures=0
disabled=0
skipped=0
for xml in "$results"/*.xml; do
  [[ -e "$xml" ]] || continue
  head=$(tr '\n\t' '  ' <"$xml" | grep -o '<testsuites [^>]*' | head -n 1)
  attr() { sed -n "s/.* $1=\"\\([0-9]*\\)\".*/\\1/p" <<<"$head"; }
  tests=$((tests + $(attr tests | grep . || echo 0)))
  failures=$((failures + $(attr failures | grep . || echo 0)))
  disabled=$((disabled + $(attr disabled | grep . || echo 0)))
  skipped=$((skipped + $(grep -c '<skipped' "$xml" || true)))
done
run=$((tests - disabled))
passed=$((run - failures - skipped))
line="windows: ${run} tests run, ${passed} passed, ${failures} failed"
if ((skipped > 0)); then line+=", ${skipped} skipped"; fi
if ((status != 0 && failures == 0)); then line+=" (ctest exit status ${status})"; fi
# A stage that ran nothing has shown nothing: it fails.
if ((run == 0)); then
  line+=", which fails the stage"
  status=1
fi
echo "windows stage: build $((built - started)) s, Wine prefix $((booted - built)) s," \
  "tests $((SECONDS - booted)) s" >&2
echo "$line"
exit "$status"
