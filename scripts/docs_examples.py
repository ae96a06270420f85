#!/usr/bin/env python3
"""Runs the command examples of the documentation and checks what they show.

  docs_examples.py --bin BUILD_DIR --junit FILE DOC...

A command example is a fenced block whose info string names a shell and says
whether it runs here:

  ```sh run          runs here; its output and exit status are checked
  ```sh not-run      does not run here (root, systemd, a real portal): bash -n
  ```ini not-run     a systemd unit or drop-in: systemd-analyze verify
  ```cmd not-run     Windows only (cmd, powershell): no checker here

In the man page's scdoc source a comment line "; example: run" (or not-run,
with the language after it) stands before the ``` block instead.

In a block, a line starting with "$ " is a command (a line ending in a
backslash goes on in the next); the lines after it, up to the next command,
are output it must write (standard output and standard error together), in
that order, other lines between them allowed; "..." in a line stands for any
text, a line of "..." alone only shows that lines were left out; progress
lines are shown without the log's time stamp. A line
"[exit status N]" is the status it must end with; without one, 0.

Every document's examples run in one bash session, documents in the order
given, so that a walkthrough's variables and its simulator serve the later
ones. The session's folder holds build/release, a link to BUILD_DIR, and
docs/, a link to the tree's docs; HOME is a fresh folder.

The pages' links to files of the tree and to headings are checked too.
Standard output gets one summary line; the exit status is 0 only when every
example passed, every command block is marked and no link is broken.
"""

import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import xml.sax.saxutils

SHELLS = {"sh", "bash", "shell", "console"}
WINDOWS = {"cmd", "bat", "powershell", "ps1", "pwsh"}
UNITS = {"ini", "systemd"}
COMMAND_LANGUAGES = SHELLS | WINDOWS | UNITS
STEP_SECONDS = 180
EXIT_LINE = re.compile(r"^\[exit status (\d+)\]$")
# The progress log's time stamp, which the pages leave out of the lines they show.
LOG_TIME = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")


class Block:
    def __init__(self, path, line, language, marker, lines):
        self.path, self.line, self.language, self.marker, self.lines = path, line, language, marker, lines

    @property
    def where(self):
        return f"{self.path}:{self.line}"


def blocks_of_markdown(path, text):
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)(```+)\s*(.*)$", lines[i])
        if not m:
            i += 1
            continue
        indent, fence, info = m.group(1), m.group(2), m.group(3).split()
        start = i
        body = []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith(fence):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i].lstrip())
            i += 1
        i += 1
        language = info[0] if info else ""
        marker = next((w for w in info[1:] if w in ("run", "not-run")), None)
        yield Block(path, start + 1, language, marker, body)


def blocks_of_scdoc(path, text):
    lines = text.split("\n")
    pending = None
    i = 0
    while i < len(lines):
        m = re.match(r"^; example: (run|not-run) (\S+)$", lines[i])
        if m:
            pending = (m.group(1), m.group(2))
            i += 1
            continue
        if lines[i].strip() == "```":
            start = i
            body = []
            i += 1
            while i < len(lines) and lines[i].strip() != "```":
                body.append(lines[i].lstrip("\t"))
                i += 1
            i += 1
            if pending:
                yield Block(path, start + 1, pending[1], pending[0], body)
            else:
                yield Block(path, start + 1, "", None, body)
            pending = None
            continue
        if lines[i].strip():
            pending = None if not lines[i].startswith(";") else pending
        i += 1


def steps_of(block):
    """[(command, expected lines, exit status)] of a run block."""
    steps = []
    lines = block.lines
    i = 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            if lines[i].strip() and not steps:
                raise ValueError(f"{block.where}: output before the first command: {lines[i]!r}")
            i += 1
            continue
        command = [lines[i][2:]]
        while command[-1].endswith("\\") and i + 1 < len(lines):
            i += 1
            command.append(lines[i])
        i += 1
        expected, status = [], 0
        while i < len(lines) and not lines[i].startswith("$ "):
            m = EXIT_LINE.match(lines[i].strip())
            if m:
                status = int(m.group(1))
            elif lines[i].strip() and lines[i].strip() != "...":
                expected.append(lines[i].rstrip())
            i += 1
        steps.append(("\n".join(command), expected, status))
    return steps


def commands_of(block):
    """The shell text of a block that does not run: its commands, or the block whole."""
    if not any(line.startswith("$ ") for line in block.lines):
        return "\n".join(block.lines)
    text, going_on = [], False
    for line in block.lines:
        if line.startswith("$ "):
            text.append(line[2:])
        elif going_on:
            text.append(line)
        else:
            continue
        going_on = line.endswith("\\")
    return "\n".join(text)


def line_pattern(expected):
    return re.compile(".*".join(re.escape(part) for part in expected.split("...")))


def match(expected, output_lines):
    """None when the expected lines appear in order, else the first one missing."""
    at = 0
    for want in expected:
        pattern = line_pattern(want)
        while at < len(output_lines) and not pattern.fullmatch(output_lines[at]):
            at += 1
        if at == len(output_lines):
            return want
        at += 1
    return None


class Session:
    """One bash that keeps its variables and background jobs between commands."""

    def __init__(self, folder, env):
        self.folder = folder
        self.count = 0
        self.shell = subprocess.Popen(["bash", "--noprofile", "--norc"], cwd=folder, env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      start_new_session=True)

    def run(self, command):
        self.count += 1
        script = os.path.join(self.folder, ".steps", f"{self.count}.sh")
        out = os.path.join(self.folder, ".steps", f"{self.count}.out")
        with open(script, "w", encoding="utf-8") as f:
            f.write(command + "\n")
        self.shell.stdin.write(f". {script} >{out} 2>&1 </dev/null; echo \"status $?\"\n".encode())
        self.shell.stdin.flush()
        ready, _, _ = select.select([self.shell.stdout], [], [], STEP_SECONDS)
        line = self.shell.stdout.readline().decode() if ready else ""
        with open(out, "rb") as f:
            output = f.read().decode("utf-8", "replace")
        m = re.match(r"^status (\d+)$", line.strip())
        if not m:
            return None, output
        return int(m.group(1)), output

    def close(self):
        try:
            os.killpg(self.shell.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.shell.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.shell.pid, signal.SIGKILL)


def check_unit(block, folder):
    """systemd-analyze verify of a unit or drop-in, with what it needs beside it."""
    text = "\n".join(block.lines) + "\n"
    units = os.path.join(folder, ".units")
    shutil.rmtree(units, ignore_errors=True)
    os.makedirs(units)
    kind = "timer" if "[Timer]" in text else "service"
    name = f"corvane-example.{kind}"
    if "[Unit]" not in text:
        text = "[Unit]\nDescription=example\n" + text
    if kind == "service" and "ExecStart=" not in text:
        text += "\n[Service]\nType=oneshot\nExecStart=/bin/true\n"
    if kind == "timer":
        if "OnCalendar=" not in text and "OnBootSec=" not in text:
            return "a timer example without OnCalendar="
        with open(os.path.join(units, "corvane-example.service"), "w") as f:
            f.write("[Unit]\nDescription=example\n[Service]\nType=oneshot\nExecStart=/bin/true\n")
    with open(os.path.join(units, name), "w") as f:
        f.write(text)
    result = subprocess.run(["systemd-analyze", "verify", name], cwd=units, capture_output=True,
                            text=True, env=dict(os.environ, SYSTEMD_LOG_LEVEL="notice"))
    said = [line for line in (result.stdout + result.stderr).splitlines() if "corvane-example" in line]
    if result.returncode != 0 or said:
        return "systemd-analyze verify: " + (result.stdout + result.stderr).strip()
    return None


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def broken_links(path, text):
    """Links of a Markdown page to a file of the tree or a heading that is not there."""
    here = os.path.dirname(path)
    outside = re.sub(r"```.*?```", "", text, flags=re.S)
    anchors = {}

    def anchors_of(target):
        if target not in anchors:
            with open(target, encoding="utf-8") as f:
                anchors[target] = {slug(m) for m in re.findall(r"^#+ (.*)$", f.read(), re.M)}
        return anchors[target]

    broken = []
    for link in re.findall(r"\]\(([^)\s]+)\)", outside):
        if re.match(r"^[a-z]+:", link):
            continue
        file, _, anchor = link.partition("#")
        target = os.path.normpath(os.path.join(here, file)) if file else path
        if not os.path.exists(target):
            broken.append(f"{path}: link to {link}: no {target}")
        elif anchor and target.endswith(".md") and anchor not in anchors_of(target):
            broken.append(f"{path}: link to {link}: no such heading")
    return broken


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build folder (corvane, simulator, fixtures)")
    parser.add_argument("--docs", required=True, help="the tree's docs folder")
    parser.add_argument("--junit")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    blocks = []
    links = []
    for path in args.files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        name = os.path.relpath(path)
        if path.endswith(".md"):
            links += broken_links(name, text)
        blocks += list(blocks_of_scdoc(name, text) if path.endswith(".scd")
                       else blocks_of_markdown(name, text))

    results = []  # (name, failure text or None, kind)
    unmarked = [b for b in blocks if b.marker is None and
                (b.language in COMMAND_LANGUAGES or (b.path.endswith(".scd") and
                                                     any(l.startswith("$ ") for l in b.lines)))]
    for b in unmarked:
        results.append((f"{b.where} unmarked", f"{b.where}: a {b.language or 'command'} block "
                        "without run or not-run", "unmarked"))

    for link in links:
        results.append((link, link, "link"))

    folder = tempfile.mkdtemp(prefix="corvane-docs.")
    os.makedirs(os.path.join(folder, ".steps"))
    os.makedirs(os.path.join(folder, "build"))
    os.makedirs(os.path.join(folder, "home"))
    os.symlink(os.path.abspath(args.bin), os.path.join(folder, "build", "release"))
    os.symlink(os.path.abspath(args.docs), os.path.join(folder, "docs"))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("CORVANE_") and k not in ("SSL_CERT_FILE", "LTC_DEBUG_BODY")}
    env.update(HOME=os.path.join(folder, "home"), LC_ALL="C.UTF-8", LANG="C.UTF-8")
    session = Session(folder, env)
    commands = syntax = windows = 0
    try:
        for b in blocks:
            if b.marker == "run":
                if b.language not in SHELLS:
                    results.append((b.where, f"{b.where}: only shell blocks run here", "run"))
                    continue
                try:
                    steps = steps_of(b)
                except ValueError as e:
                    results.append((b.where, str(e), "run"))
                    continue
                if not steps:
                    results.append((b.where, f"{b.where}: a run block without a \"$ \" command", "run"))
                    continue
                failure = None
                for command, expected, status in steps:
                    commands += 1
                    got, output = session.run(command)
                    if got is None:
                        failure = f"did not end within {STEP_SECONDS} s"
                    elif got != status:
                        failure = f"exit status {got}, expected {status}"
                    else:
                        lines = [LOG_TIME.sub("", line) for line in output.rstrip("\n").split("\n")]
                        missing = match(expected, lines)
                        if missing is not None:
                            failure = f"output lacks the line {missing!r}"
                    if failure:
                        shown = output if len(output) < 4000 else output[:4000] + "\n[...]"
                        failure = f"{b.where}: $ {command}\n  {failure}; it wrote:\n{shown}"
                        break
                results.append((b.where, failure, "run"))
            elif b.marker == "not-run":
                if b.language in SHELLS:
                    syntax += 1
                    r = subprocess.run(["bash", "-n"], input=commands_of(b), text=True,
                                       capture_output=True)
                    results.append((b.where, None if r.returncode == 0 else
                                    f"{b.where}: bash -n: {r.stderr.strip()}", "syntax"))
                elif b.language in UNITS:
                    syntax += 1
                    failure = check_unit(b, folder)
                    results.append((b.where, failure and f"{b.where}: {failure}", "syntax"))
                elif b.language in WINDOWS:
                    windows += 1
                else:
                    results.append((b.where, f"{b.where}: not-run {b.language or '(no language)'} "
                                    "has no checker; mark it cmd, powershell, sh or ini", "syntax"))
    finally:
        session.close()
        shutil.rmtree(folder, ignore_errors=True)

    failed = [r for r in results if r[1]]
    for _, failure, _ in failed:
        print(f"FAILED {failure}", file=sys.stderr)
    ran = [r for r in results if r[2] == "run"]
    ran_failed = [r for r in ran if r[1]]
    checked = [r for r in results if r[2] == "syntax"]
    if args.junit:
        with open(args.junit, "w", encoding="utf-8") as f:
            esc = xml.sax.saxutils.quoteattr
            f.write(f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="docs" '
                    f'tests="{len(results)}" failures="{len(failed)}">\n')
            for name, failure, kind in results:
                f.write(f"  <testcase classname={esc('docs.' + kind)} name={esc(name)}>")
                if failure:
                    f.write(f"<failure message={esc(failure.splitlines()[0])}>"
                            f"{xml.sax.saxutils.escape(failure)}</failure>")
                f.write("</testcase>\n")
            f.write("</testsuite>\n")
    line = (f"docs: {len(ran)} examples run ({commands} commands), {len(ran) - len(ran_failed)} "
            f"passed, {len(ran_failed)} failed; {len(checked)} checked for syntax"
            f"{'' if not [c for c in checked if c[1]] else ' (' + str(len([c for c in checked if c[1]])) + ' failed)'}"
            f", {windows} Windows-only not checked")
    if unmarked:
        line += f"; {len(unmarked)} command blocks unmarked"
    if links:
        line += f"; {len(links)} links broken"
    print(line)
    return 0 if not failed and ran else 1


if __name__ == "__main__":
    sys.exit(main())
