#!/usr/bin/env bash
# The bindings stage of the test command (run as root on Debian 12): the typed
# bindings of the result document under bindings/ are regenerated from
# `corvane -schema` and must equal the checked-in ones; each is compiled under
# its strict settings (tsc strict with noUncheckedIndexedAccess and
# exactOptionalPropertyTypes, mypy --strict, mcs with warnings as errors); and
# each language's runner runs corvane against the portal simulator for a fixed
# list of cases, decoding every document and checking its round trip. Then a
# caller that reads stdout to its end before stderr runs a billing whose log
# exceeds a pipe, with -quiet, and must finish.
#
# corvane and the simulator come from the asan build (build/asan, which
# scripts/test.sh has built; CORVANE_LINUX_BUILD overrides).
#   --update  writes the regenerated bindings into bindings/ instead of comparing
# Progress goes to standard error; standard output gets one summary line,
# "bindings: N passed, F failed". Exit status 0 only when all passed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

update=0
if [[ ${1:-} == --update ]]; then update=1; fi
started=$SECONDS

bash scripts/install-packages.sh mono-mcs mono-runtime libnewtonsoft-json-cil-dev mypy >&2
if ! command -v npm >/dev/null; then bash scripts/install-packages.sh nodejs npm >&2; fi
# The generators and the TypeScript compiler, as pinned in the lock file.
if ! cmp -s bindings/package-lock.json bindings/node_modules/.corvane-lock; then
  (cd bindings && npm ci --no-audit --no-fund >&2 && cp package-lock.json node_modules/.corvane-lock)
fi
nodebin=$root/bindings/node_modules/.bin

bin=${CORVANE_LINUX_BUILD:-$root/build/asan}
corvane=$bin/src/corvane
for exe in "$corvane" "$bin/tools/portal_sim/corvane-portal-sim" \
  "$bin/tools/npki_fixtures/npki-fixtures"; do
  if [[ ! -x "$exe" ]]; then
    echo "bindings: ${exe} is not built, no tests run"
    exit 1
  fi
done

work=$(mktemp -d /tmp/corvane-bindings.XXXXXX)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
pass() {
  passed=$((passed + 1))
  echo "ok $*" >&2
}
fail() {
  failed=$((failed + 1))
  echo "FAIL $*" >&2
}

# --- generated bindings equal the checked-in ones --------------------------
"$corvane" -schema >"$work/schema.json"
mkdir -p "$work/gen"
"$nodebin/json2ts" --input "$work/schema.json" --output "$work/gen/corvane-result.ts" \
  --additionalProperties false --style.printWidth 100 >&2
python3 bindings/python/generate.py <"$work/schema.json" >"$work/gen/corvane_result.py"
# quicktype merges a oneOf of two objects into one class: it gets the two
# documents as two top-level types. Required.DisallowNull (for keys that may be
# left out) came with Json.NET 8; Debian's is 6, whose Required.Default is the
# nearest (a key left out is still allowed, an explicit null is accepted too).
"$nodebin/quicktype" --src-lang schema --lang csharp --framework NewtonSoft --namespace Corvane \
  --array-type list --csharp-version 6 --check-required --density normal \
  "$work/schema.json#/\$defs/SuccessDocument" "$work/schema.json#/\$defs/FailureDocument" |
  sed 's/Required = Required\.DisallowNull/Required = Required.Default/' >"$work/gen/CorvaneResult.cs"
for generated in typescript/corvane-result.ts python/corvane_result.py csharp/CorvaneResult.cs; do
  name=$(basename "$generated")
  if ((update)); then
    cp "$work/gen/$name" "bindings/$generated"
  fi
  if cmp -s "$work/gen/$name" "bindings/$generated"; then
    pass "bindings/$generated is what its generator makes of corvane -schema"
  else
    diff -u "bindings/$generated" "$work/gen/$name" | head -n 40 >&2 || true
    fail "bindings/$generated differs from its regeneration (scripts/test-bindings.sh --update)"
  fi
done
if ((update)); then
  echo "bindings: regenerated" >&2
fi

# --- compiled under the strict settings --------------------------------------
compiled_ts=0
if "$nodebin/tsc" -p bindings/typescript --outDir "$work/ts" >&2; then
  pass "TypeScript: tsc strict, noUncheckedIndexedAccess, exactOptionalPropertyTypes"
  compiled_ts=1
else
  fail "TypeScript: tsc"
fi
compiled_py=0
if (cd bindings/python && mypy --strict --cache-dir "$work/mypy" corvane_result.py \
  corvane_runner.py check.py >&2); then
  pass "Python: mypy --strict"
  compiled_py=1
else
  fail "Python: mypy --strict"
fi
compiled_cs=0
if mcs -warnaserror+ -warn:4 -nologo -pkg:newtonsoft-json -r:System.Numerics.dll \
  -out:"$work/check.exe" bindings/csharp/CorvaneResult.cs bindings/csharp/Runner.cs \
  bindings/csharp/Check.cs >&2; then
  pass "C#: mcs -warnaserror+ -warn:4"
  compiled_cs=1
else
  fail "C#: mcs"
fi

# --- the runners against the simulator ----------------------------------------
user_no=12345678901
password="bindings-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
"$bin/tools/npki_fixtures/npki-fixtures" --out "$work/npki" --password "$password" >&2
(umask 077 && printf '%s\n' "$password" >"$work/password" && printf 'wrong\n' >"$work/wrong")

# Starts a simulator with the extra switches; its port in $port.
start_sim() {
  local name=$1
  shift
  "$bin/tools/portal_sim/corvane-portal-sim" --port 0 --ca-out "$work/sim-ca-$name.pem" \
    --server-key "$work/npki/server/portal-key.pem" --server-cert "$work/npki/server/portal.der" \
    --ca "$work/npki/ca.der" --institution "$work/npki/pbes2:${user_no}" "$@" \
    >"$work/sim-$name.out" 2>"$work/sim-$name.log" &
  sims+=($!)
  port=""
  for _ in $(seq 1 300); do
    port=$(sed -n 's/^READY port=\([0-9]*\)$/\1/p' "$work/sim-$name.out")
    [[ -n "$port" ]] && return 0
    sleep 0.1
  done
  cat "$work/sim-$name.log" >&2
  echo "bindings: the simulator ($name) did not start"
  exit 1
}
# Enough beneficiaries that billing's progress log passes a pipe's 64 KiB.
start_sim plain --beneficiaries 30
plain=$port
start_sim soft --beneficiaries 3 --business-error --only /npbs/f/c/529/selectTagBcnList.do
soft=$port
start_sim hard --beneficiaries 3 --business-error --only /npbs/i/a/101/selectCncrAllList.do
hard=$port
# Each simulator has a CA of its own; corvane trusts the three.
cat "$work"/sim-ca-*.pem >"$work/sim-ca.pem"
export SSL_CERT_FILE=$work/sim-ca.pem NO_PROXY=127.0.0.1 no_proxy=127.0.0.1

login=("-cert-dir" "$work/npki/pbes2" "-user-no" "$user_no")
cat >"$work/cases.json" <<JSON
[
  {"name": "roster (beneficiaries)", "expect": "success", "present": ["beneficiaries"],
   "args": ["${login[0]}", "${login[1]}", "${login[2]}", "${login[3]}", "-password-file", "$work/password", "-mode", "beneficiaries"],
   "env": {"CORVANE_PORTAL_URL": "https://127.0.0.1:$plain"}},
  {"name": "full", "expect": "success", "present": ["beneficiaries", "contracts", "beneficiary_details", "schedules", "attendance", "contract_history", "rfid_tags"],
   "args": ["${login[0]}", "${login[1]}", "${login[2]}", "${login[3]}", "-password-file", "$work/password", "-mode", "full"],
   "env": {"CORVANE_PORTAL_URL": "https://127.0.0.1:$plain"}},
  {"name": "billing", "expect": "success", "present": ["beneficiary_details", "billing_contracts", "payment_utilizations", "fee_items", "claim_summaries", "claim_details", "daily_services"],
   "args": ["${login[0]}", "${login[1]}", "${login[2]}", "${login[3]}", "-password-file", "$work/password", "-mode", "billing", "-quiet"],
   "env": {"CORVANE_PORTAL_URL": "https://127.0.0.1:$plain"}},
  {"name": "a list of modes", "expect": "success", "present": ["beneficiaries", "limit_exceeded", "staff_work", "account", "revenue"],
   "args": ["${login[0]}", "${login[1]}", "${login[2]}", "${login[3]}", "-password-file", "$work/password", "-mode", "beneficiaries,limit-check,staff-work,account,revenue"],
   "env": {"CORVANE_PORTAL_URL": "https://127.0.0.1:$plain"}},
  {"name": "soft failure (full without its RFID tags)", "expect": "success", "present": ["beneficiaries", "contract_history"], "absent": ["rfid_tags"],
   "args": ["${login[0]}", "${login[1]}", "${login[2]}", "${login[3]}", "-password-file", "$work/password", "-mode", "full"],
   "env": {"CORVANE_PORTAL_URL": "https://127.0.0.1:$soft"}},
  {"name": "hard failure (the portal's business error)", "expect": "NPBS_BUSINESS_ERROR",
   "args": ["${login[0]}", "${login[1]}", "${login[2]}", "${login[3]}", "-password-file", "$work/password", "-mode", "beneficiaries"],
   "env": {"CORVANE_PORTAL_URL": "https://127.0.0.1:$hard"}},
  {"name": "wrong password", "expect": "AUTH_INIT_FAILED",
   "args": ["${login[0]}", "${login[1]}", "${login[2]}", "${login[3]}", "-password-file", "$work/wrong", "-mode", "beneficiaries"],
   "env": {"CORVANE_PORTAL_URL": "https://127.0.0.1:$plain"}}
]
JSON

# Counts a checker's "ok"/"FAIL" lines.
tally() {
  local lang=$1 line
  while IFS= read -r line; do
    case "$line" in
      ok\ *) pass "$lang: ${line#ok }" ;;
      *) fail "$lang: ${line#FAIL }" ;;
    esac
  done
}
runs_started=$SECONDS
# Process substitution, not a pipe: tally must count in this shell.
if ((compiled_ts)); then
  tally TypeScript < <(node "$work/ts/check.js" "$work/cases.json" "$corvane" || true)
fi
if ((compiled_py)); then
  tally Python < <(cd bindings/python &&
    PYTHONDONTWRITEBYTECODE=1 python3 check.py "$work/cases.json" "$corvane" || true)
fi
if ((compiled_cs)); then
  tally C# < <(MONO_PATH=/usr/lib/cli/Newtonsoft.Json-5.0 mono "$work/check.exe" \
    "$work/cases.json" "$corvane" || true)
fi
echo "the runners' cases took $((SECONDS - runs_started)) s" >&2

# --- no deadlock for a caller that reads stdout first ------------------------
tally deadlock < <(CORVANE_PORTAL_URL="https://127.0.0.1:$plain" python3 \
  tests/e2e/stdout_first_caller.py "$corvane" "${login[@]}" -password-file "$work/password" \
  -mode billing || true)

echo "bindings stage took $((SECONDS - started)) s" >&2
echo "bindings: ${passed} passed, ${failed} failed"
((failed == 0))
