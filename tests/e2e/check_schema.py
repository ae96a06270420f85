#!/usr/bin/env python3
"""Checks the result document's schema as `corvane -schema` prints it.

--checked-in FILE  the schema equals FILE byte for byte (a change of the
                   contract shows up in review);
--accept DIR       every *.json document in DIR validates (DIR must hold some);
--reject DIR       every *.json document in DIR is rejected, for one violation
                   only (each is a valid document broken in one place, named
                   by its file name).
The schema itself must be a valid draft 2020-12 schema that code generators
read well: the root a oneOf of two definitions, every definition titled with
its name and described in one line.
"""
import argparse
import difflib
import json
import pathlib
import subprocess
import sys

try:
    from jsonschema import Draft202012Validator
except ImportError:
    sys.exit(f"{sys.executable}: jsonschema is missing (Debian package python3-jsonschema)")


def documents(directory):
    found = sorted(pathlib.Path(directory).glob("*.json"))
    if not found:
        sys.exit(f"no *.json document in {directory}")
    return found


def violations(schema, document):
    """The places where the document breaks the definition its `success`
    picks: one per error, one per unexpected key of an object."""
    chosen = "SuccessDocument" if document.get("success") is True else "FailureDocument"
    branch = Draft202012Validator({"$ref": f"#/$defs/{chosen}", "$defs": schema["$defs"]})
    places = []
    for e in branch.iter_errors(document):
        where = "/".join(str(p) for p in e.absolute_path) or "(document)"
        if e.validator == "additionalProperties":
            known = e.schema.get("properties", {})
            places += [f"{where}: {key} unexpected" for key in e.instance if key not in known]
        else:
            places.append(f"{where}: {e.message}")
    return places


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--checked-in")
    parser.add_argument("--accept")
    parser.add_argument("--reject")
    args = parser.parse_args()

    printed = subprocess.run([args.corvane, "-schema"], capture_output=True, check=True).stdout
    schema = json.loads(printed)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    failures = []

    roots = [s.get("$ref") for s in schema.get("oneOf", [])]
    if roots != ["#/$defs/SuccessDocument", "#/$defs/FailureDocument"]:
        failures.append(f"the root is not a oneOf of the two documents: {roots}")
    for name, definition in schema["$defs"].items():
        if definition.get("title") != name:
            failures.append(f"$defs/{name}: title {definition.get('title')!r}, not its name")
        text = definition.get("description", "")
        if not text or "\n" in text:
            failures.append(f"$defs/{name}: no one-line description")

    if args.checked_in:
        kept = pathlib.Path(args.checked_in).read_bytes()
        if kept != printed:
            diff = difflib.unified_diff(
                kept.decode().splitlines(), printed.decode().splitlines(),
                args.checked_in, "corvane -schema", lineterm="")
            failures.append("the checked-in schema differs from `corvane -schema`; "
                            "regenerate it with `corvane -schema > docs/result.schema.json`:\n"
                            + "\n".join(diff))

    if args.accept:
        accepted = documents(args.accept)
        for path in accepted:
            errors = sorted(validator.iter_errors(json.loads(path.read_bytes())),
                            key=lambda e: list(e.absolute_path))
            for e in errors:
                where = "/".join(str(p) for p in e.absolute_path) or "(document)"
                failures.append(f"{path.name}: {where}: {e.message}")
        print(f"validated {len(accepted)} documents from {args.accept}")

    if args.reject:
        rejected = documents(args.reject)
        for path in rejected:
            document = json.loads(path.read_bytes())
            if validator.is_valid(document):
                failures.append(f"{path.name}: accepted, but the schema must reject it")
                continue
            # A second violation would let a decoder reject the document for
            # the wrong one: each must break its document in one place only.
            places = violations(schema, document)
            if len(places) != 1:
                failures.append(f"{path.name}: {len(places)} violations, not one: {places}")
        print(f"rejected {len(rejected)} documents from {args.reject}")

    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
