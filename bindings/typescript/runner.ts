// Runs corvane as a child process and returns its typed result document.
//
//   const run = await runCorvane(["-cert-dir", dir, "-password-file", file, "-user-no", no]);
//   if (run.document.success) { run.document.beneficiaries?.data; } else { run.document.errorCode; }
//
// Both pipes are drained as data arrives, so a long progress log on standard
// error never blocks corvane while the document waits on standard output.
// Integers that the schema marks "format": "int64" lose precision past 2^53
// in JSON.parse; amounts of a Korean institution stay far below that.
import { spawn } from "node:child_process";

import type { CorvaneResultDocument } from "./corvane-result";

export interface CorvaneRun {
  document: CorvaneResultDocument;
  status: number; // 0 with a success document, 1 with a failure document
  stderr: string; // the progress log and warnings, for people
  stdout: string; // the document as written
}

export interface RunOptions {
  executable?: string;
  env?: NodeJS.ProcessEnv;
}

export function runCorvane(args: readonly string[], options: RunOptions = {}): Promise<CorvaneRun> {
  return new Promise((resolve, reject) => {
    const child = spawn(options.executable ?? "corvane", args, {
      env: options.env ?? process.env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    const out: Buffer[] = [];
    const err: Buffer[] = [];
    child.stdout.on("data", (chunk: Buffer) => out.push(chunk));
    child.stderr.on("data", (chunk: Buffer) => err.push(chunk));
    child.on("error", reject);
    child.on("close", (code: number | null) => {
      const stdout = Buffer.concat(out).toString("utf8");
      const stderr = Buffer.concat(err).toString("utf8");
      if ((code !== 0 && code !== 1) || stdout === "") {
        reject(new Error(`corvane exited with status ${String(code)} without a document: ${stderr.slice(-2000)}`));
        return;
      }
      const parsed: unknown = JSON.parse(stdout);
      if (typeof parsed !== "object" || parsed === null || !("success" in parsed)) {
        reject(new Error("corvane wrote something other than a result document"));
        return;
      }
      const document = parsed as CorvaneResultDocument;
      if (document.success !== (code === 0)) {
        reject(new Error(`exit status ${String(code)} with success ${String(document.success)}`));
        return;
      }
      resolve({ document, status: code, stderr, stdout });
    });
  });
}
