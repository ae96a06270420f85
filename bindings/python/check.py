#!/usr/bin/env python3
"""Runs every case of a cases file (written by scripts/test-bindings.sh)
through the runner: the document must decode strictly, meet the case's
expectation, and encode back to the JSON value it was read from, key order
included. Prints "ok NAME" or "FAIL NAME: why" per case; exit status 1 when
any failed.

    check.py CASES CORVANE
    check.py --documents DOCUMENTS

With --documents, each entry names a document file instead: one with
"rejected_at" null must decode and encode back unchanged; one with a JSON
path there must be refused by the decoder, the error naming that path."""

import json
import os
import sys
from typing import Any, Dict, List, Optional

from corvane_result import DecodeError, SuccessDocument, decode_document, encode
from corvane_runner import run_corvane


def check(case: Dict[str, Any], corvane: str) -> str:
    env = dict(os.environ)
    env.update(case.get("env", {}))
    run = run_corvane(case["args"], executable=corvane, env=env, timeout=600)
    doc = run.document
    expect: str = case["expect"]
    if expect == "success":
        if not isinstance(doc, SuccessDocument):
            return f"expected success, got {doc.errorCode}: {doc.error}"
        for key in case.get("present", []):
            if getattr(doc, key) is None:
                return f"section {key} missing"
        for key in case.get("absent", []):
            if getattr(doc, key) is not None:
                return f"section {key} present"
    elif isinstance(doc, SuccessDocument) or doc.errorCode != expect:
        return f"expected {expect}, got {json.dumps(encode(doc), ensure_ascii=False)[:200]}"
    return round_trip(doc, json.loads(run.stdout))


def round_trip(doc: Any, original: Any) -> str:
    again = encode(doc)
    if again != original or json.dumps(again) != json.dumps(original):
        return "the round trip changed the document"
    return ""


def check_document(entry: Dict[str, Any]) -> str:
    with open(entry["file"], encoding="utf-8") as f:
        original = json.load(f)
    where: Optional[str] = entry["rejected_at"]
    try:
        doc = decode_document(original)
    except DecodeError as e:
        if where is None:
            return f"refused: {e}"
        if not str(e).startswith(where + ":"):
            return f"refused for another place than {where}: {e}"
        return ""
    if where is not None:
        return f"decoded, but it breaks the schema at {where}"
    return round_trip(doc, original)


def main() -> int:
    documents = sys.argv[1] == "--documents"
    cases: List[Dict[str, Any]] = json.load(open(sys.argv[2 if documents else 1], encoding="utf-8"))
    failed = 0
    for case in cases:
        try:
            why = check_document(case) if documents else check(case, sys.argv[2])
        except Exception as e:  # a decoding error names the path
            why = f"{type(e).__name__}: {e}"
        if why:
            failed += 1
            print(f"FAIL {case['name']}: {why}")
        else:
            print(f"ok {case['name']}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
