"""Runs corvane as a child process and returns its typed result document.

    from corvane_runner import run_corvane
    run = run_corvane(["-cert-dir", d, "-password-file", f, "-user-no", n, "-mode", "full"])
    if isinstance(run.document, SuccessDocument): ...

Both pipes are drained at once (communicate), so a long progress log on
standard error can never block corvane while the caller waits for the
document on standard output.
"""

import json
import subprocess
from dataclasses import dataclass
from typing import Mapping, Optional, Sequence

from corvane_result import Document, decode_document


class CorvaneError(RuntimeError):
    """corvane wrote no document: the command line was refused (exit status 2)
    or standard output held something else."""


@dataclass(frozen=True)
class CorvaneRun:
    document: Document
    status: int  # 0 with a success document, 1 with a failure document
    stderr: str  # the progress log and warnings, for people
    stdout: str  # the document as written


def run_corvane(
    args: Sequence[str],
    executable: str = "corvane",
    env: Optional[Mapping[str, str]] = None,
    timeout: Optional[float] = None,
) -> CorvaneRun:
    proc = subprocess.run(
        [executable, *args],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        env=None if env is None else dict(env),
        timeout=timeout,
    )
    out = proc.stdout.decode("utf-8")
    err = proc.stderr.decode("utf-8", errors="replace")
    if proc.returncode not in (0, 1) or not out:
        raise CorvaneError(f"corvane exited with status {proc.returncode} without a document: {err[-2000:]}")
    document = decode_document(json.loads(out))
    if document.success != (proc.returncode == 0):
        raise CorvaneError(f"exit status {proc.returncode} with success {document.success}")
    return CorvaneRun(document=document, status=proc.returncode, stderr=err, stdout=out)
