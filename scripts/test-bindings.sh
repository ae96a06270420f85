#!/usr/bin/env bash
# The bindings stage of the test command (run as root on Debian 12): the typed
# bindings of the result document under bindings/ are regenerated from
# `corvane -schema` and must equal the checked-in ones; each is compiled under
# its strict settings (tsc strict with noUncheckedIndexedAccess and
# exactOptionalPropertyTypes, mypy --strict, mcs with warnings as errors); and
# each language's runner runs corvane against the portal simulator for a fixed
# list of cases, decoding every document and checking its round trip; the
# Python and C# decoders are shown the schema's fixture documents: each valid
# one must decode and round-trip, each invalid one (broken in one place) must
# be refused. Then a caller that reads stdout to its end before stderr runs a
# billing whose log exceeds a pipe, with -quiet, and must finish.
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

# Runs a checker that prints "ok NAME" or "FAIL NAME: why" per case, given
# CASES cases, and counts its lines. A checker that exits non-zero without a
# FAIL line (it crashed), or prints fewer lines than it was given cases, is a
# failure of its own, shown with the checker's last output.
run_checker() {
  local lang=$1 cases=$2 status=0 line lines=0 fails=0
  shift 2
  "$@" >"$work/checker.out" 2>"$work/checker.err" || status=$?
  while IFS= read -r line; do
    lines=$((lines + 1))
    case "$line" in
      ok\ *) pass "$lang: ${line#ok }" ;;
      *)
        fails=$((fails + 1))
        fail "$lang: ${line#FAIL }"
        ;;
    esac
  done <"$work/checker.out"
  if ((lines < cases)) || ((status != 0 && fails == 0)); then
    tail -n 20 "$work/checker.err" >&2
    fail "$lang: the checker exited with status $status after $lines of its $cases cases"
  fi
}

# --- the decoders against the schema's fixture documents ----------------------
# Each invalid document breaks the schema in one place (tests/e2e/check_schema.py
# holds them to that): here, the JSON path the Python decoder must name in its
# error. The C# decoder must refuse them too; every valid document must decode
# and come back unchanged from both.
declare -A broken_at=(
  [extra_key_in_record]='$.beneficiaries.data[0].nickname'
  [extra_section]='$.patients'
  [failure_with_section]='$.beneficiaries'
  [failure_without_code]='$.errorCode'
  [float_for_an_integer]='$.beneficiaries.total_count'
  [missing_required_key]='$.beneficiaries.data[0].birth_date'
  [null_data_in_a_list_section]='$.contracts.data'
  [null_where_not_allowed]='$.beneficiaries.data[0].name'
  [number_for_a_string]='$.beneficiaries.data[0].grade'
  [skipped_in_a_section_without_a_loop]='$.contracts.skipped'
  [skipped_request_without_its_error]='$.claim_summaries.skipped[0].error'
  [string_for_an_integer]='$.beneficiaries.total_count'
  [success_with_error]='$.error'
  [unknown_error_code]='$.errorCode'
)
fixtures=$root/tests/testdata/schema
{
  for file in "$fixtures"/valid/*.json; do
    printf '%s\t%s\t\n' "valid/${file##*/}" "$file"
  done
  for file in "$fixtures"/invalid/*.json; do
    name=${file##*/}
    if [[ -n ${broken_at[${name%.json}]:-} ]]; then
      printf '%s\t%s\t%s\n' "invalid/$name" "$file" "${broken_at[${name%.json}]}"
    else
      fail "invalid/$name has no row in the table of broken places"
    fi
  done
} >"$work/documents.tsv"
for name in "${!broken_at[@]}"; do
  [[ -f "$fixtures/invalid/$name.json" ]] || fail "the table names invalid/$name.json, which is missing"
done
python3 -c '
import json, sys
rows = [line.rstrip("\n").split("\t") for line in sys.stdin]
json.dump([{"name": n, "file": f, "rejected_at": p or None} for n, f, p in rows], sys.stdout)
' <"$work/documents.tsv" >"$work/documents.json"
documents=$(wc -l <"$work/documents.tsv")
if ((compiled_py)); then
  run_checker Python "$documents" env PYTHONDONTWRITEBYTECODE=1 \
    python3 bindings/python/check.py --documents "$work/documents.json"
fi
if ((compiled_cs)); then
  run_checker C# "$documents" env MONO_PATH=/usr/lib/cli/Newtonsoft.Json-5.0 \
    mono "$work/check.exe" --documents "$work/documents.json"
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

cases=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$work/cases.json")
runs_started=$SECONDS
if ((compiled_ts)); then
  run_checker TypeScript "$cases" node "$work/ts/check.js" "$work/cases.json" "$corvane"
fi
if ((compiled_py)); then
  run_checker Python "$cases" env PYTHONDONTWRITEBYTECODE=1 \
    python3 bindings/python/check.py "$work/cases.json" "$corvane"
fi
if ((compiled_cs)); then
  run_checker C# "$cases" env MONO_PATH=/usr/lib/cli/Newtonsoft.Json-5.0 \
    mono "$work/check.exe" "$work/cases.json" "$corvane"
fi
echo "the runners' cases took $((SECONDS - runs_started)) s" >&2

# --- no deadlock for a caller that reads stdout first ------------------------
run_checker deadlock 1 env CORVANE_PORTAL_URL="https://127.0.0.1:$plain" python3 \
  tests/e2e/stdout_first_caller.py "$corvane" "${login[@]}" -password-file "$work/password" \
  -mode billing

echo "bindings stage took $((SECONDS - started)) s" >&2
echo "bindings: ${passed} passed, ${failed} failed"
((failed == 0))
