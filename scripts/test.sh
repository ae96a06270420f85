#!/usr/bin/env bash
# The full test run: installs what is missing, then builds the sanitizer preset
# once (tests, benchmarks so that they keep compiling, and the fuzz targets),
# runs every test under AddressSanitizer and UndefinedBehaviorSanitizer, gives
# every fuzz target a short run from the same build, runs the typed bindings
# against the simulator (scripts/test-bindings.sh), runs the documentation's
# command examples against it (scripts/test-docs-examples.sh), builds, installs,
# checks and removes the Debian package and runs it under systemd in a
# container (scripts/test-deb.sh), builds and runs the container image made
# from it and checks the Kubernetes manifests (scripts/test-image.sh), and runs
# the Windows cross
# build, made meanwhile at low priority, under Wine (scripts/test-windows.sh),
# with a second build of it in another folder, compared byte for byte.
# Ends with one summary line per stage; the exit status is non-zero when
# anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Everything the run installs, the Windows stage's packages included, is
# installed here, before the Windows build starts in the background: a run
# stopped later (Ctrl-C, a failing stage) then never stops apt or dpkg half-way.
bash scripts/install-deps.sh --tests
bash scripts/build-windows.sh --tests --install-only

# "<preset>: N tests run, P passed, F failed" from ctest's JUnit file.
summarise() {
  local preset=$1 junit=$2 status=$3 head tests failures disabled skipped
  if [[ ! -s "$junit" ]]; then
    echo "${preset}: no test results (ctest exit status ${status})"
    return
  fi
  head=$(tr '\n\t' '  ' <"$junit" | grep -o '<testsuite [^>]*' | head -n 1)
  attr() { sed -n "s/.* $1=\"\\([0-9]*\\)\".*/\\1/p" <<<"$head"; }
  tests=$(attr tests)
  failures=$(attr failures)
  disabled=$(attr disabled)
  skipped=$(attr skipped)
  local run=$((${tests:-0} - ${disabled:-0}))
  local passed=$((run - ${failures:-0} - ${skipped:-0}))
  local line="${preset}: ${run} tests run, ${passed} passed, ${failures:-0} failed"
  if ((${skipped:-0} > 0)); then line+=", ${skipped} skipped"; fi
  if ((status != 0 && ${failures:-0} == 0)); then line+=" (ctest exit status ${status})"; fi
  echo "$line"
}

jobs=$(nproc)
summary=()
failed=0

# The Windows build (OpenSSL and curl on a first run, then corvane.exe and its
# test programs) needs nothing from the Linux one, so it starts now, at the
# lowest priority: it takes the time the sanitizer build and tests leave a core
# idle (links, configure scripts, test processes waiting on each other) and
# hardly slows them. It gets a process group of its own (job control on for
# its start), so that it can be stopped as a whole; not a session of its own,
# which would put it in a scheduling group of its own, where its nice value
# counts for nothing against this script's processes.
mkdir -p build
windows_build_log=$PWD/build/windows-build.log
set -m
# The second build (another folder, no ccache) that the Windows stage compares
# with the first follows it here, in the same idle time.
nice -n 19 bash -c 'bash scripts/build-windows.sh --tests --dist && bash scripts/rebuild-windows.sh' \
  >"$windows_build_log" 2>&1 &
windows_build=$!
set +m
windows_build_started=$SECONDS
trap 'kill -- -"$windows_build" 2>/dev/null || true' EXIT
for preset in asan; do
  echo "=== preset ${preset} ===" >&2
  cmake --preset "$preset" >/dev/null
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    summary+=("${preset}: build failed, no tests run")
    failed=1
    continue
  fi
  junit="$PWD/build/${preset}/ctest-junit.xml"
  rm -f "$junit"
  status=0
  ctest --preset "$preset" --output-junit "$junit" || status=$?
  summary+=("$(summarise "$preset" "$junit" "$status")")
  if ((status != 0)); then failed=1; fi
done

echo "=== fuzz targets (short runs) ===" >&2
fuzz_seconds=${FUZZ_SECONDS:-10}
status=0
FUZZ_PRESET=asan bash scripts/fuzz.sh "$fuzz_seconds" || status=$?
if ((status == 0)); then
  summary+=("fuzz: every target ran ${fuzz_seconds}s without a finding")
else
  summary+=("fuzz: a target failed (exit status ${status}); see build/asan/fuzz_*.log")
  failed=1
fi

# The typed bindings: regenerated and compared, compiled, and their runners run
# against the simulator with the asan build's corvane.
echo "=== bindings ===" >&2
status=0
bindings_line=$(CORVANE_LINUX_BUILD="$PWD/build/asan" bash scripts/test-bindings.sh) || status=$?
summary+=("${bindings_line:-bindings: no summary (exit status ${status})}")
if ((status != 0)); then failed=1; fi

# The documentation's command examples, run against the simulator with the
# asan build's programs (built above; a release build of the simulator and the
# fixtures would cost minutes for nothing the examples can tell apart).
echo "=== documentation examples ===" >&2
status=0
docs_line=$(CORVANE_LINUX_BUILD="$PWD/build/asan" bash scripts/test-docs-examples.sh) || status=$?
summary+=("${docs_line:-docs: no summary (exit status ${status})}")
if ((status != 0)); then failed=1; fi

# The Debian package from the release build: built, checked by lintian and
# hardening-check, installed with apt-get, checked, removed, and run under the
# systemd of a booted Debian 12 container (scripts/test-deb-systemd.sh).
echo "=== Debian package ===" >&2
status=0
deb_line=$(bash scripts/test-deb.sh) || status=$?
summary+=("${deb_line:-deb: no summary (exit status ${status})}")
if ((status != 0)); then failed=1; fi

# The container image from that package: built twice and compared, run under
# podman as a platform runs it, and the Kubernetes manifests checked and their
# pods played against the simulator.
echo "=== container image ===" >&2
status=0
image_line=$(CORVANE_LINUX_BUILD="$PWD/build/asan" bash scripts/test-image.sh) || status=$?
summary+=("${image_line:-image: no summary (exit status ${status})}")
if ((status != 0)); then failed=1; fi

# corvane.exe and its unit tests, cross-built for Windows and run under Wine;
# the end-to-end runs use the simulator and corvane of the asan build above.
echo "=== windows (cross-built, under Wine) ===" >&2
# The stage's own build call finds everything built, or, when the early build
# failed, fails again with its errors on standard error.
wait "$windows_build" || echo "the Windows build failed; its log: ${windows_build_log}" >&2
echo "windows build (beside the Linux stages) ended after $((SECONDS - windows_build_started)) s" >&2
status=0
windows_line=$(CORVANE_LINUX_BUILD="$PWD/build/asan" bash scripts/test-windows.sh) || status=$?
summary+=("${windows_line:-windows: no summary (exit status ${status})}")
if ((status != 0)); then failed=1; fi

echo "=== summary ==="
printf '%s\n' "${summary[@]}"
exit "$failed"
