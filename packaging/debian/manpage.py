#!/usr/bin/env python3
"""Writes corvane's man page (roff) from the usage listing `corvane -h` prints.

  corvane -h 2>&1 | manpage.py --version 0.0.10.2 --date 2026-12-17 --description "..." > corvane.1

The listing holds one entry per flag: "  -name [type]" and then the help text
on a line of its own after a tab.
"""

import argparse
import re
import sys


def roff(text):
    text = text.replace("\\", "\\e")
    # A line starting with a dot or a quote would be read as a request.
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.MULTILINE).replace("-", "\\-")


def flags(listing):
    entries = []
    for line in listing.splitlines():
        m = re.match(r"^  -(\S+)(?: (\S+))?$", line)
        if m:
            entries.append([m.group(1), m.group(2), ""])
        elif line.startswith("    \t") and entries:
            entries[-1][2] = line[len("    \t"):]
    if not entries:
        raise SystemExit("manpage.py: no flags in the usage listing")
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--date", required=True)
    parser.add_argument("--description", required=True)
    args = parser.parse_args()
    out = [
        f'.TH CORVANE 1 "{args.date}" "corvane {args.version}" "User Commands"',
        ".SH NAME",
        f"corvane \\- {roff(args.description.lower()[:1] + args.description[1:])}",
        ".SH SYNOPSIS",
        ".B corvane",
        "\\-cert\\-dir \\fIDIR\\fR \\-password\\-file \\fIFILE\\fR \\-user\\-no \\fICODE\\fR"
        " [\\-mode \\fIMODE\\fR[,\\fIMODE\\fR...]] [\\fIflags\\fR]",
        ".SH DESCRIPTION",
        "corvane logs into the long\\-term\\-care provider portal with the institution's NPKI",
        "certificate, fetches what the chosen modes ask for and prints one JSON document on",
        "standard output; progress goes to standard error. Each flag takes one or two dashes",
        "and its value as the next argument or after \\fB=\\fR.",
        ".SH OPTIONS",
    ]
    for name, kind, help_text in flags(sys.stdin.read()):
        out.append(".TP")
        out.append(f"\\fB\\-{roff(name)}\\fR" + (f" \\fI{kind}\\fR" if kind else ""))
        out.append(roff(help_text))
    out += [
        ".SH EXIT STATUS",
        "0: a success document (also \\-version, \\-schema, \\-list\\-certs and \\-h);",
        "1: a failure document; 2: the command line could not be parsed.",
        ".SH FILES",
        ".TP",
        "\\fI/usr/lib/systemd/system/corvane@.service\\fR, \\fIcorvane@.timer\\fR",
        "One run (and every night one) for the institution named by the instance:",
        "settings from \\fI/etc/corvane/\\fRinstance\\fI.conf\\fR, the password from",
        "\\fI/etc/corvane/\\fRinstance\\fI.password\\fR, the document in",
        "\\fI/var/lib/corvane/\\fRinstance\\fI/result.json\\fR, the log in",
        "\\fI/var/log/corvane/\\fRinstance\\fI.log\\fR.",
        ".SH SEE ALSO",
        "\\fI/usr/share/doc/corvane/README.md\\fR,",
        "\\fI/usr/share/doc/corvane/result.schema.json\\fR",
    ]
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
