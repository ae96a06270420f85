#!/usr/bin/env bash
# Builds the fuzz targets and runs every one for the given seconds (default 10)
# over its seed corpus. Usage: scripts/fuzz.sh [seconds] [target...]
# FUZZ_PRESET picks the build: "fuzz" (default, optimised, for long runs) or
# "asan" (the test run's own build, which holds the fuzz targets too).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
shift || true

preset=${FUZZ_PRESET:-fuzz}
build="build/${preset}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target fuzz_all -j "$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(find "${build}/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' -printf '%f\n' | sort)
fi
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets in ${build}/fuzz" >&2
  exit 1
fi

for t in "${targets[@]}"; do
  corpus="${build}/corpus/${t}"
  mkdir -p "$corpus"
  seeds="fuzz/corpus/${t#fuzz_}"
  [[ -d "$seeds" ]] || seeds=""
  echo "--- ${t}: ${seconds}s" >&2
  log="${build}/${t}.log"
  status=0
  ASAN_OPTIONS=detect_leaks=1 "${build}/fuzz/${t}" -use_value_profile=1 -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="${build}/${t}-" "$corpus" $seeds >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$log" >&2 || true
  if ((status != 0)); then
    tail -n 60 "$log" >&2
    exit "$status"
  fi
done
