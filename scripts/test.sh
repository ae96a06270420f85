#!/usr/bin/env bash
# The full test run: installs what is missing, then builds and tests the
# debug preset (benchmarks included, so they keep compiling) and the sanitizer
# preset, and gives every fuzz target a short run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
for preset in debug asan; do
  echo "=== preset ${preset} ===" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
done

echo "=== fuzz targets (short runs) ===" >&2
bash scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
