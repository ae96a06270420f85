# Sourced by the test stages that run checks of their own (test-deb.sh,
# test-deb-systemd.sh, test-image.sh). `check NAME COMMAND...` runs one check,
# counts it in `run` and `failed`, and says on standard error
# "[    ok] <prefix>NAME (N s)", or "[FAILED] ..." followed by the last 30 lines
# of its output. Set `check_prefix` ("deb.", "image." ...) before the first.
run=0
failed=0
check() {
  local name=$1
  shift
  run=$((run + 1))
  local out status=0 t0=$SECONDS
  out=$("$@" 2>&1) || status=$?
  if ((status == 0)); then
    echo "[    ok] ${check_prefix}${name} ($((SECONDS - t0)) s)" >&2
  else
    failed=$((failed + 1))
    echo "[FAILED] ${check_prefix}${name} ($((SECONDS - t0)) s)" >&2
    printf '%s\n' "$out" | tail -n 30 | sed 's/^/    /' >&2
  fi
}
