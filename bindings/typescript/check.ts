// Runs every case of a cases file (written by scripts/test-bindings.sh)
// through the runner: the document must match the case's expectation and
// survive a round trip through JSON unchanged. Prints "ok NAME" or
// "FAIL NAME: why" per case; exit status 1 when any failed.
import { readFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";

import type { FailureDocument, SuccessDocument } from "./corvane-result";
import { runCorvane } from "./runner";

interface Case {
  name: string;
  args: string[];
  env?: Record<string, string>;
  expect: string;
  present?: (keyof SuccessDocument)[];
  absent?: (keyof SuccessDocument)[];
}

function describeFailure(doc: FailureDocument): string {
  return `${doc.errorCode}: ${doc.error ?? ""}`;
}

async function check(c: Case, corvane: string): Promise<string> {
  const run = await runCorvane(c.args, { executable: corvane, env: { ...process.env, ...(c.env ?? {}) } });
  const doc = run.document;
  if (c.expect === "success") {
    if (!doc.success) return `expected success, got ${describeFailure(doc)}`;
    for (const key of c.present ?? []) if (doc[key] === undefined) return `section ${key} missing`;
    for (const key of c.absent ?? []) if (doc[key] !== undefined) return `section ${key} present`;
  } else if (doc.success || doc.errorCode !== c.expect) {
    return `expected ${c.expect}, got ${doc.success ? "success" : describeFailure(doc)}`;
  }
  const again: unknown = JSON.parse(JSON.stringify(doc));
  if (!isDeepStrictEqual(again, JSON.parse(run.stdout))) return "the round trip changed the document";
  if (JSON.stringify(again) !== JSON.stringify(doc)) return "the round trip changed the key order";
  return "";
}

async function main(): Promise<number> {
  const [casesFile, corvane] = process.argv.slice(2);
  if (casesFile === undefined || corvane === undefined) throw new Error("usage: check CASES CORVANE");
  const cases = JSON.parse(readFileSync(casesFile, "utf8")) as Case[];
  let failed = 0;
  for (const c of cases) {
    let why: string;
    try {
      why = await check(c, corvane);
    } catch (e) {
      why = String(e);
    }
    if (why !== "") {
      failed++;
      console.log(`FAIL ${c.name}: ${why}`);
    } else {
      console.log(`ok ${c.name}`);
    }
  }
  return failed === 0 ? 0 : 1;
}

main().then((status) => process.exit(status), (e: unknown) => {
  console.log(`FAIL: ${String(e)}`);
  process.exit(1);
});
