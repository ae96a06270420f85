#!/usr/bin/env python3
"""Runs every case of a cases file (written by scripts/test-bindings.sh)
through the runner: the document must decode strictly, meet the case's
expectation, and encode back to the JSON value it was read from, key order
included. Prints "ok NAME" or "FAIL NAME: why" per case; exit status 1 when
any failed."""

import json
import os
import sys
from typing import Any, Dict, List

from corvane_result import SuccessDocument, encode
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
    original = json.loads(run.stdout)
    again = encode(doc)
    if again != original or json.dumps(again) != json.dumps(original):
        return "the round trip changed the document"
    return ""


def main() -> int:
    cases: List[Dict[str, Any]] = json.load(open(sys.argv[1], encoding="utf-8"))
    corvane = sys.argv[2]
    failed = 0
    for case in cases:
        try:
            why = check(case, corvane)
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
