#!/usr/bin/env python3
"""A caller that reads corvane's standard output to its end before it reads
standard error (what .NET's StandardOutput.ReadToEnd() invites) must not hang
with -quiet, on a run whose progress log alone would fill the stderr pipe.

    stdout_first_caller.py CORVANE ARG...

The run is made twice: once draining both pipes, to show that its log exceeds
a pipe's 64 KiB, and once with -quiet, read stdout first. A watchdog ends the
second run after a bound, so that a deadlock fails the check instead of
hanging it. Exit status 0 when the quiet run finished with a success document."""

import json
import subprocess
import sys
import threading

PIPE_BYTES = 64 * 1024
BOUND_SECONDS = 300


def main() -> int:
    corvane, args = sys.argv[1], sys.argv[2:]
    loud = subprocess.run([corvane, *args], capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=BOUND_SECONDS)
    if len(loud.stderr) <= PIPE_BYTES:
        print(f"FAIL the run's log is {len(loud.stderr)} bytes, not past a pipe's {PIPE_BYTES}: "
              "the check would prove nothing")
        return 1

    proc = subprocess.Popen([corvane, "-quiet", *args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    hung = threading.Event()

    def kill() -> None:
        hung.set()
        proc.kill()

    watchdog = threading.Timer(BOUND_SECONDS, kill)
    watchdog.start()
    try:
        out = proc.stdout.read()  # to its end first, as the naive caller does
        err = proc.stderr.read()
        status = proc.wait()
    finally:
        watchdog.cancel()
    if hung.is_set():
        print(f"FAIL corvane -quiet did not finish within {BOUND_SECONDS} s with stdout read first")
        return 1
    try:
        document = json.loads(out)
    except ValueError as e:
        print(f"FAIL stdout is not a JSON document ({e}): {out[:80]!r}")
        return 1
    if status != 0 or not isinstance(document, dict) or document.get("success") is not True:
        print(f"FAIL no success document: exit status {status} (without -quiet "
              f"{loud.returncode}), stdout {out[:80]!r}")
        return 1
    print(f"ok stdout-first caller with -quiet: log {len(loud.stderr)} bytes without it, "
          f"{len(err)} with it; document {len(out)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
