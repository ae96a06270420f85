#!/usr/bin/env python3
"""Checks of the Windows build that run on the Linux side.

  imports      the DLLs corvane.exe imports are all part of Windows itself
  load-config  corvane.exe's load configuration has Windows take every DLL it
               imports from System32 (DependentLoadFlags)
  dist         the release archive holds what it should: the exe as built and
               hardened, its version resource and manifest, the bill of
               materials, entries in a fixed order with the commit's time
  sign         the archive's exe signed with a code-signing certificate of the
               test's own CA, the password on no command line and in no output
  reproducible build/windows and build/windows-rebuild (another folder, no
               ccache: scripts/rebuild-windows.sh) hold the same bytes
  e2e          corvane.exe under Wine against the Linux simulator writes the same
               documents, byte for byte, as the Linux corvane of the same run
  trust-store  without SSL_CERT_FILE, corvane.exe trusts the CAs of the Windows
               certificate store, and only those (a Wine prefix of its own)

Each writes its cases as a GoogleTest-style XML file (--junit) for the test
stage's summary and exits non-zero when a case failed.
"""

import argparse
import difflib
import hashlib
import json
import os
import re
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile
from xml.etree import ElementTree
from xml.sax.saxutils import quoteattr


SKIPPED = object()


class Cases:
    """Collects the cases of one check and writes them out."""

    def __init__(self, suite):
        self.suite = suite
        self.results = []  # (name, failure text or None, seconds)

    def run(self, name, check):
        started = time.monotonic()
        try:
            failure = check()
        except Exception as e:  # a broken case fails, the others still run
            failure = f"{type(e).__name__}: {e}"
        seconds = time.monotonic() - started
        self.results.append((name, failure, seconds))
        status = "ok" if failure is None else "FAILED"
        print(f"[{status:>6}] {self.suite}.{name} ({seconds:.1f} s)", flush=True)
        if failure is not None:
            print(failure, flush=True)

    def skip(self, name, why):
        self.results.append((name, SKIPPED, 0.0))
        print(f"[  SKIP] {self.suite}.{name}: {why}", flush=True)

    def write(self, path):
        failures = sum(1 for _, f, _ in self.results if f not in (None, SKIPPED))
        total = sum(s for _, _, s in self.results)
        lines = [
            '<?xml version="1.0" encoding="UTF-8"?>',
            f'<testsuites tests="{len(self.results)}" failures="{failures}" disabled="0" '
            f'errors="0" time="{total:.3f}" name="AllTests">',
            f'  <testsuite name={quoteattr(self.suite)} tests="{len(self.results)}" '
            f'failures="{failures}" disabled="0" errors="0" time="{total:.3f}">',
        ]
        for name, failure, seconds in self.results:
            attrs = f"name={quoteattr(name)} classname={quoteattr(self.suite)} time=\"{seconds:.3f}\""
            if failure is None:
                lines.append(f"    <testcase {attrs}/>")
            elif failure is SKIPPED:
                lines.append(f"    <testcase {attrs}>")
                lines.append("      <skipped/>")
                lines.append("    </testcase>")
            else:
                lines.append(f"    <testcase {attrs}>")
                lines.append(f"      <failure message={quoteattr(failure[:2000])}/>")
                lines.append("    </testcase>")
        lines += ["  </testsuite>", "</testsuites>", ""]
        if path:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
        print(f"{self.suite}: {len(self.results)} cases, {failures} failed")
        return 1 if failures else 0


# --- imports -----------------------------------------------------------------

# DLLs every Windows 10 and 11 has in System32. The C runtime is msvcrt.dll,
# which MinGW-w64 links by default; api-ms-win-crt-* (the UCRT) would mean a
# toolchain built for it, and any other name a DLL that must ship beside the exe.
SYSTEM_DLLS = {
    "kernel32.dll", "advapi32.dll", "crypt32.dll", "user32.dll", "ws2_32.dll",
    "bcrypt.dll", "msvcrt.dll", "shell32.dll",
}


def check_imports(args):
    cases = Cases("WindowsImports")
    out = subprocess.run([args.objdump, "-p", args.exe], check=True, capture_output=True,
                         text=True).stdout
    dlls = re.findall(r"^\s*DLL Name: (\S+)", out, re.MULTILINE)
    print("corvane.exe imports: " + ", ".join(dlls))
    cases.run("ImportsSomething", lambda: None if dlls else "no DLL Name in objdump -p")
    for dll in dlls:
        cases.run(f"{dll}_IsPartOfWindows",
                  lambda dll=dll: None if dll.lower() in SYSTEM_DLLS
                  else f"{dll} is not among the DLLs Windows itself provides: {sorted(SYSTEM_DLLS)}")
    return cases.write(args.junit)


# --- load-config -------------------------------------------------------------

LOAD_CONFIG = 10  # the optional header's data directory entry
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
DEPENDENT_LOAD_FLAGS = 78  # offset in IMAGE_LOAD_CONFIG_DIRECTORY64


def pe_load_config(data):
    """(RVA, size) of the Load Configuration directory and the bytes it points at."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        raise ValueError("not PE32+")
    rva, size = struct.unpack_from("<II", data, optional + 112 + 8 * LOAD_CONFIG)
    for i in range(sections):
        at = optional + optional_size + 40 * i
        virtual_size, address, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
        if rva and address <= rva and rva + size <= address + min(virtual_size, raw_size):
            return rva, size, data[raw_at + rva - address:raw_at + rva - address + size]
    return rva, size, None


def check_load_config(args):
    cases = Cases("WindowsLoadConfig")
    with open(args.exe, "rb") as f:
        data = f.read()
    rva, size, structure = pe_load_config(data)
    print(f"corvane.exe load configuration: RVA {rva:#x}, {size} bytes")

    def directory_points_into_the_image():
        if rva == 0:
            return "the Load Configuration directory is empty: Windows reads no load configuration"
        if structure is None:
            return f"RVA {rva:#x} (+{size}) lies in no section's data"
        return None

    def objdump_sees_it():
        out = subprocess.run([args.objdump, "-p", args.exe], check=True, capture_output=True,
                             text=True).stdout
        m = re.search(r"^Entry a ([0-9a-fA-F]+) ([0-9a-fA-F]+) Load Configuration Directory", out,
                      re.MULTILINE)
        if not m:
            return "objdump -p shows no Load Configuration Directory entry"
        if (int(m.group(1), 16), int(m.group(2), 16)) != (rva, size):
            return f"objdump -p reads {m.group(0)!r}"
        return None

    def structure_is_whole():
        if structure is None:
            return "no structure"
        own_size, = struct.unpack_from("<I", structure, 0)
        if own_size != size or size < DEPENDENT_LOAD_FLAGS + 2:
            return f"the structure says Size {own_size}, the directory {size}"
        return None

    def dependent_load_flags():
        if structure is None or len(structure) < DEPENDENT_LOAD_FLAGS + 2:
            return "no structure"
        flags, = struct.unpack_from("<H", structure, DEPENDENT_LOAD_FLAGS)
        if flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
            return f"DependentLoadFlags {flags:#x}, expected {LOAD_LIBRARY_SEARCH_SYSTEM32:#x}"
        return None

    cases.run("DirectoryPointsIntoTheImage", directory_points_into_the_image)
    cases.run("ObjdumpReadsTheSameEntry", objdump_sees_it)
    cases.run("StructureSizeMatchesTheDirectory", structure_is_whole)
    cases.run("DependentLoadFlagsIsSystem32", dependent_load_flags)
    return cases.write(args.junit)


# --- dist --------------------------------------------------------------------

LICENCES = [
    "OpenSSL.txt", "OpenSSL-Debian.txt", "curl.txt", "curl-Debian.txt", "zlib.txt", "fmt.txt",
    "MinGW-w64-runtime-winpthreads.txt", "GCC-runtime-libstdc++.txt",
]
# The typed bindings the archive ships, as bindings/ holds them.
BINDINGS = [
    "csharp/CorvaneResult.cs", "csharp/Runner.cs", "python/corvane_result.py",
    "python/corvane_runner.py", "typescript/corvane-result.ts", "typescript/runner.ts",
]
# What the setup guide, in either language, must walk through: the password's
# places, the download's checks, the certificate, the response file, the task
# and its log.
GUIDE_MENTIONS = [
    "-password-file", "CORVANE_PASSWORD", "SSL_CERT_FILE", "PowerShell", "요양원()",
    "Get-AuthenticodeSignature", "Get-FileHash", "checksumValue", "-list-certs",
    "-save-password", "cmdkey /generic:\"corvane:", "@C:\\corvane\\12345678901.txt",
    "-o\r\n", "-log\r\n", "-retry\r\n", "corvane-task.xml", "schtasks /Create",
    "실행 결과: 실패", "errorCode",
]


def pe_sections(data):
    """{name: (virtual address, bytes)} of a PE image's sections."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    sections = {}
    for i in range(count):
        at = table + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode()
        virtual_size, address, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
        sections[name] = (address, data[raw_at:raw_at + min(virtual_size, raw_size)])
    return sections


def version_strings(rsrc):
    """The StringFileInfo values of a version resource: {key: value}."""
    values = {}
    for key in ["CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                "OriginalFilename", "ProductName", "ProductVersion"]:
        encoded = key.encode("utf-16-le") + b"\0\0"
        at = rsrc.find(encoded)
        if at < 0:
            continue
        at += len(encoded)
        at += (-at) % 4  # the value starts on a 32-bit boundary
        end = at
        while rsrc[end:end + 2] != b"\0\0":
            end += 2
        values[key] = rsrc[at:end].decode("utf-16-le")
    return values


SBOM_COMPONENTS = ["OpenSSL", "curl", "zlib", "fmt", "MinGW-w64 runtime", "libstdc++"]


def check_dist(args):
    cases = Cases("WindowsDist")
    if not os.path.exists(args.zip):
        cases.run("ArchiveExists", lambda: f"{args.zip} not found: build it with "
                  "scripts/build-windows.sh --dist")
        return cases.write(args.junit)
    folder = os.path.basename(args.zip)[: -len(".zip")]
    with zipfile.ZipFile(args.zip) as z:
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        read = lambda name: z.read(f"{folder}/{name}")
        sbom_name = f"{folder}.spdx.json"
        expected = sorted([f"{folder}/{n}" for n in ["corvane.exe", "result.schema.json", "README.txt",
                                                     "README-ko.txt", "corvane-task.xml", sbom_name]]
                          + [f"{folder}/licenses/{n}" for n in LICENCES]
                          + [f"{folder}/bindings/{n}" for n in BINDINGS])

        def same_files():
            if names != expected:
                return f"archive holds {names}, expected {expected}"
            return None

        def exe_is_the_build():
            with open(args.exe, "rb") as f:
                return None if read("corvane.exe") == f.read() else "corvane.exe differs from the build"

        def schema_is_the_checked_in_one():
            with open(args.schema, "rb") as f:
                return None if read("result.schema.json") == f.read() else "schema differs"

        def readme_is_windows_text():
            version = folder[len("corvane-"):]
            for guide in ["README.txt", "README-ko.txt"]:
                text = read(guide)
                if version.encode() not in text:
                    return f"{guide} does not name {version}"
                if b"\n" in text.replace(b"\r\n", b""):
                    return f"{guide} has bare LF line ends"
                for part in GUIDE_MENTIONS:
                    if part.encode() not in text:
                        return f"{guide} does not mention {part!r}"
            return None

        def bindings_are_the_checked_in_ones():
            for n in BINDINGS:
                with open(os.path.join(args.source_dir, "bindings", n), "rb") as f:
                    if f"{folder}/bindings/{n}" in names and read(f"bindings/{n}") != f.read():
                        return f"bindings/{n} differs from the checked-in one"
            return None

        def readme_names_the_libraries_built_in():
            text = read("README.txt").decode()
            for line in args.library:
                if line not in text:
                    return f"README.txt does not name {line!r}"
            return None

        def licences_hold_text():
            for n in LICENCES:
                name = f"{folder}/licenses/{n}"
                if name in names and len(z.read(name)) < 200:
                    return f"{name} is nearly empty"
            return None

        def test_zip():
            bad = z.testzip()
            return None if bad is None else f"{bad} is damaged"

        def entries_in_order_with_the_commits_time():
            infos = z.infolist()
            if [i.filename for i in infos] != sorted(i.filename for i in infos):
                return f"entries not in name order: {[i.filename for i in infos]}"
            epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or subprocess.run(
                ["git", "-C", args.source_dir, "log", "-1", "--format=%ct"],
                check=True, capture_output=True, text=True).stdout)
            want = time.gmtime(epoch)[:6]
            want = (want[0], want[1], want[2], want[3], want[4], want[5] - want[5] % 2)
            for i in infos:
                mode = i.external_attr >> 16
                want_mode = (0o40755 if i.filename.endswith("/") else
                             0o100755 if i.filename.endswith(".exe") else 0o100644)
                if i.date_time != want:
                    return f"{i.filename} dated {i.date_time}, not the commit's {want}"
                if mode != want_mode:
                    return f"{i.filename} has mode {mode:o}, not {want_mode:o}"
            return None

        def exe_is_hardened():
            exe = os.path.join(tempfile.mkdtemp(prefix="corvane-dist-"), "corvane.exe")
            try:
                with open(exe, "wb") as f:
                    f.write(read("corvane.exe"))
                p = subprocess.run([sys.executable, args.pe_check, "--check", exe],
                                   capture_output=True, text=True)
                return None if p.returncode == 0 else p.stderr
            finally:
                shutil.rmtree(os.path.dirname(exe))

        def version_resource():
            rsrc = pe_sections(read("corvane.exe")).get(".rsrc")
            if rsrc is None:
                return "corvane.exe has no resource section"
            values = version_strings(rsrc[1])
            version = folder[len("corvane-"):].split("-")[0]
            want = {"FileVersion": version, "ProductVersion": version, "ProductName": "corvane",
                    "OriginalFilename": "corvane.exe", "InternalName": "corvane"}
            for key, value in want.items():
                if values.get(key) != value:
                    return f"{key} is {values.get(key)!r}, expected {value!r} (all: {values})"
            for key in ["FileDescription", "LegalCopyright", "CompanyName"]:
                if not values.get(key):
                    return f"no {key} (all: {values})"
            # VS_FIXEDFILEINFO: the numeric version after its signature.
            at = rsrc[1].find(struct.pack("<I", 0xFEEF04BD))
            if at < 0:
                return "no VS_FIXEDFILEINFO"
            ms, ls = struct.unpack_from("<II", rsrc[1], at + 8)
            numeric = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
            parts = (version.split(".") + ["0"] * 4)[:4]
            if numeric != ".".join(str(int(p)) for p in parts):
                return f"FILEVERSION {numeric}, expected {version}"
            return None

        def manifest():
            rsrc = pe_sections(read("corvane.exe")).get(".rsrc")
            text = rsrc[1] if rsrc else b""
            start, end = text.find(b"<?xml"), text.find(b"</assembly>")
            if start < 0 or end < 0:
                return "no application manifest in the resources"
            xml = text[start:end + len(b"</assembly>")].decode()
            for part in ['level="asInvoker"', ">true</longPathAware>",
                         "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]:
                if part not in xml:
                    return f"the manifest lacks {part}:\n{xml}"
            return None

        def task_is_windows_xml():
            # schtasks /create /xml reads UTF-16; the task must parse, run
            # corvane with the response file as its only argument under a
            # named account whether anyone is logged on or not, and start a
            # failed night again.
            data = read("corvane-task.xml")
            if not data.startswith(b"\xff\xfe"):
                return "corvane-task.xml is not UTF-16 LE with a byte order mark"
            text = data[2:].decode("utf-16-le")
            if "\n" in text.replace("\r\n", ""):
                return "corvane-task.xml has bare LF line ends"
            if not text.startswith('<?xml version="1.0" encoding="UTF-16"?>'):
                return f"corvane-task.xml declares {text[:60]!r}"
            task = ElementTree.fromstring(data)
            ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
            if task.tag != "{%s}Task" % ns["t"]:
                return f"the root is {task.tag}"
            value = lambda path: (task.findtext(path, namespaces=ns) or "").strip()
            want = {
                "t:Principals/t:Principal/t:LogonType": "Password",
                "t:Settings/t:RestartOnFailure/t:Interval": "PT30M",
                "t:Triggers/t:CalendarTrigger/t:ScheduleByDay/t:DaysInterval": "1",
            }
            for path, expected_value in want.items():
                if value(path) != expected_value:
                    return f"{path} is {value(path)!r}, expected {expected_value!r}"
            if not value("t:Principals/t:Principal/t:UserId"):
                return "the task names no account"
            if not value("t:Settings/t:RestartOnFailure/t:Count").isdigit():
                return "RestartOnFailure has no Count"
            if not value("t:Triggers/t:CalendarTrigger/t:StartBoundary").endswith("T02:30:00"):
                return "the task does not start at 02:30"
            arguments = value("t:Actions/t:Exec/t:Arguments")
            if not arguments.startswith("@") or " " in arguments:
                return f"the task's arguments are {arguments!r}, not one response file"
            if not value("t:Actions/t:Exec/t:Command").endswith("corvane.exe"):
                return "the task does not run corvane.exe"
            return None

        def bill_of_materials():
            if f"{folder}/{sbom_name}" not in names:
                return f"no {sbom_name}"
            document = json.loads(read(sbom_name))
            if document.get("spdxVersion") != "SPDX-2.3" or document.get("dataLicense") != "CC0-1.0":
                return "not an SPDX 2.3 document"
            for key in ["SPDXID", "name", "documentNamespace", "creationInfo", "packages"]:
                if key not in document:
                    return f"no {key}"
            packages = {p["name"]: p for p in document["packages"]}
            problems = []
            corvane = packages.get("corvane", {})
            exe_sha256 = hashlib.sha256(read("corvane.exe")).hexdigest()
            if corvane.get("versionInfo") != folder[len("corvane-"):].split("-")[0]:
                problems.append(f"corvane's versionInfo {corvane.get('versionInfo')!r}")
            if {"algorithm": "SHA256", "checksumValue": exe_sha256} not in corvane.get("checksums", []):
                problems.append("corvane's SHA256 is not the archive's exe's")
            for name in SBOM_COMPONENTS:
                p = packages.get(name)
                if p is None:
                    problems.append(f"{name} missing")
                    continue
                for key in ["versionInfo", "downloadLocation", "licenseDeclared", "sourceInfo"]:
                    if not p.get(key) or p[key] == "NOASSERTION":
                        problems.append(f"{name}: no {key}")
                if "snapshot.debian.org/package/" not in p.get("downloadLocation", ""):
                    problems.append(f"{name}: download location {p.get('downloadLocation')!r}")
                related = {(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                           for r in document.get("relationships", [])}
                if (corvane.get("SPDXID"), "CONTAINS", p["SPDXID"]) not in related:
                    problems.append(f"corvane does not CONTAIN {name}")
            # libstdc++ is the release of GCC that Debian's MinGW compiler
            # package holds (the compiler itself says only "12").
            version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "g++-mingw-w64-x86-64-posix"],
                                     capture_output=True, text=True).stdout.split(":")[-1]
            gcc = version.rsplit("-", 1)[0] if "-" in version else version
            if not re.fullmatch(r"\d+\.\d+\.\d+", gcc):
                problems.append(f"cannot read GCC's release from {version!r}")
            elif packages.get("libstdc++", {}).get("versionInfo") != gcc:
                problems.append(f"libstdc++ versionInfo {packages.get('libstdc++', {}).get('versionInfo')!r}, "
                                f"the compiler package holds GCC {gcc}")
            # The versions README.txt names (from the headers and the versions
            # the build script resolved) are the ones the bill gives.
            for line in args.library:
                m = re.match(r"(\S+) (\S+) \(Debian's source package (\S+) (\S+)\)", line)
                if not m:
                    problems.append(f"cannot read {line!r}")
                    continue
                p = packages.get(m.group(1), {})
                if p.get("versionInfo") != m.group(2):
                    problems.append(f"{m.group(1)} versionInfo {p.get('versionInfo')!r}, "
                                    f"README.txt {m.group(2)}")
                if f"{m.group(3)} {m.group(4)}" not in p.get("sourceInfo", ""):
                    problems.append(f"{m.group(1)} sourceInfo {p.get('sourceInfo')!r}")
            return "\n".join(problems) or None

        cases.run("IsIntact", test_zip)
        cases.run("EntriesInOrderWithTheCommitsTimeAndFixedModes",
                  entries_in_order_with_the_commits_time)
        cases.run("ExeIsHardened", exe_is_hardened)
        cases.run("ExeHasItsVersionResource", version_resource)
        cases.run("ExeHasItsManifest", manifest)
        cases.run("TaskIsWindowsXml", task_is_windows_xml)
        cases.run("BillOfMaterialsNamesEveryComponent", bill_of_materials)
        cases.run("HoldsExactlyItsFiles", same_files)
        cases.run("ExeIsTheBuiltOne", exe_is_the_build)
        cases.run("SchemaIsTheCheckedInOne", schema_is_the_checked_in_one)
        cases.run("ReadmeIsWindowsText", readme_is_windows_text)
        cases.run("BindingsAreTheCheckedInOnes", bindings_are_the_checked_in_ones)
        cases.run("ReadmeNamesTheLibrariesBuiltIn", readme_names_the_libraries_built_in)
        cases.run("LicencesHoldText", licences_hold_text)
    return cases.write(args.junit)


# --- sign --------------------------------------------------------------------

SIGN_PASSWORD = "signing-Passw0rd-4f9d"


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], check=True, cwd=cwd, capture_output=True)


def make_code_signing_key(workdir):
    """A CA of the test's own and a code-signing certificate it issued, as a
    PKCS #12 file (with the CA's certificate) and a password file."""
    with open(os.path.join(workdir, "leaf.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "30", "-subj", "/CN=corvane test code-signing CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=workdir)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
            "-subj", "/CN=corvane test publisher", cwd=workdir)
    openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "30", "-extfile", "leaf.ext", "-out", "leaf.pem", cwd=workdir)
    password_file = write_owner_only(os.path.join(workdir, "sign-password"),
                                     (SIGN_PASSWORD + "\n").encode())
    openssl("pkcs12", "-export", "-inkey", "leaf.key", "-in", "leaf.pem", "-certfile", "ca.pem",
            "-passout", f"file:{password_file}", "-out", "signing.p12", cwd=workdir)
    return os.path.join(workdir, "signing.p12"), password_file


def check_sign(args):
    cases = Cases("WindowsSign")
    workdir = tempfile.mkdtemp(prefix="corvane-sign-")
    try:
        pkcs12, password_file = make_code_signing_key(workdir)
        # Every call of the signing tools goes through a wrapper that records
        # its command line: the password must be on none.
        wrappers = os.path.join(workdir, "bin")
        os.makedirs(wrappers)
        calls = os.path.join(workdir, "calls.log")
        for tool in ("osslsigncode", "openssl"):
            real = shutil.which(tool)
            with open(os.path.join(wrappers, tool), "w") as f:
                f.write(f'#!/bin/sh\nprintf "%s " "$0" "$@" >>"{calls}"\necho >>"{calls}"\n'
                        f'exec "{real}" "$@"\n')
            os.chmod(os.path.join(wrappers, tool), 0o755)

        def dist(out, env):
            environment = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_SIGN_")}
            environment.update(env)
            environment["PATH"] = wrappers + os.pathsep + environment.get("PATH", "")
            return subprocess.run([sys.executable, args.dist_script, "--exe", args.exe,
                                   "--version", "9.9.9-windows-amd64", "--vendor", "the test",
                                   "--source-dir", args.source_dir, "--out", out],
                                  capture_output=True, env=environment)

        signing = {"CORVANE_SIGN_PKCS12": pkcs12, "CORVANE_SIGN_PASSWORD_FILE": password_file}
        signed_zip = os.path.join(workdir, "signed.zip")
        result = dist(signed_zip, signing)

        def signed_exe():
            with zipfile.ZipFile(signed_zip) as z:
                return z.read("corvane-9.9.9-windows-amd64/corvane.exe")

        def signs_and_verifies():
            if result.returncode != 0:
                return f"the signed build failed:\n{(result.stdout + result.stderr).decode()[-2000:]}"
            exe = os.path.join(workdir, "signed.exe")
            with open(exe, "wb") as f:
                f.write(signed_exe())
            p = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(workdir, "ca.pem"),
                                "-in", exe], capture_output=True, text=True)
            if p.returncode != 0 or "Signature verification: ok" not in p.stdout:
                return f"osslsigncode verify:\n{p.stdout[-1500:]}{p.stderr[-500:]}"
            if "corvane test publisher" not in p.stdout or "SHA256" not in p.stdout.upper():
                return f"not signed by the test's publisher with SHA-256:\n{p.stdout[-1500:]}"
            return None

        def signature_is_the_only_change():
            with open(args.exe, "rb") as f:
                unsigned = f.read()
            signed = signed_exe()
            # osslsigncode appends the certificate table and sets the
            # directory entry and the checksum; the image itself is unchanged.
            pe = struct.unpack_from("<I", unsigned, 0x3C)[0]
            optional = pe + 24
            skip = {range(optional + 64, optional + 68),  # CheckSum
                    range(optional + 112 + 8 * 4, optional + 112 + 8 * 5)}  # Security directory
            head = bytearray(signed[:len(unsigned)])
            original = bytearray(unsigned)
            for r in skip:
                for i in r:
                    head[i] = original[i] = 0
            if head != original:
                return "signing changed the image beyond the checksum and the security directory"
            return None

        def password_nowhere():
            with open(calls, encoding="utf-8", errors="replace") as f:
                lines = f.read()
            if "osslsigncode sign" not in lines.replace(wrappers + "/", ""):
                return f"osslsigncode sign was not called:\n{lines}"
            if SIGN_PASSWORD in lines:
                return "the password was on a command line"
            if SIGN_PASSWORD.encode() in result.stdout + result.stderr:
                return "the password reached the build's output"
            return None

        def warns_without_a_time_stamp():
            # No CORVANE_SIGN_TIMESTAMP_URL in this run: the build says what
            # that costs; an unsigned build has nothing to warn about.
            err = result.stderr.decode()
            if "CORVANE_SIGN_TIMESTAMP_URL" not in err or "stop validating" not in err:
                return f"no warning about the missing time stamp:\n{err[-1500:]}"
            unsigned = dist(os.path.join(workdir, "unwarned.zip"), {})
            if b"CORVANE_SIGN_TIMESTAMP_URL" in unsigned.stderr:
                return "an unsigned build warns about the time stamp"
            return None

        def wrong_password_fails():
            wrong = write_owner_only(os.path.join(workdir, "wrong-password"), b"not-it\n")
            out = os.path.join(workdir, "wrong.zip")
            p = dist(out, {**signing, "CORVANE_SIGN_PASSWORD_FILE": wrong})
            if p.returncode == 0 or os.path.exists(out):
                return "a wrong signing password still wrote an archive"
            return None

        def half_configured_fails():
            out = os.path.join(workdir, "half.zip")
            p = dist(out, {"CORVANE_SIGN_PKCS12": pkcs12})
            if p.returncode == 0 or os.path.exists(out):
                return "CORVANE_SIGN_PKCS12 without a password file still wrote an archive"
            return None

        def unsigned_without_the_variables():
            out = os.path.join(workdir, "unsigned.zip")
            p = dist(out, {})
            if p.returncode != 0:
                return f"the unsigned build failed:\n{p.stderr.decode()[-1500:]}"
            with zipfile.ZipFile(out) as z, open(args.exe, "rb") as f:
                if z.read("corvane-9.9.9-windows-amd64/corvane.exe") != f.read():
                    return "the unsigned archive's exe is not the build's"
            return None

        cases.run("SignsAndVerifies", signs_and_verifies)
        cases.run("SignatureIsTheOnlyChange", signature_is_the_only_change)
        cases.run("PasswordOnNoCommandLineAndInNoOutput", password_nowhere)
        cases.run("WarnsWithoutATimeStamp", warns_without_a_time_stamp)
        cases.run("WrongPasswordFails", wrong_password_fails)
        cases.run("OneVariableAloneFails", half_configured_fails)
        cases.run("UnsignedWithoutTheVariables", unsigned_without_the_variables)
    except Exception as e:  # the key could not be made
        cases.run("Setup", lambda: f"{type(e).__name__}: {e}")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return cases.write(args.junit)


# --- reproducible ------------------------------------------------------------

def check_reproducible(args):
    cases = Cases("WindowsReproducible")
    rebuild = os.path.join(os.path.dirname(args.build), "windows-rebuild")
    p = subprocess.run(["bash", args.rebuild], capture_output=True, text=True)
    if p.returncode != 0:
        cases.run("SecondBuild", lambda: p.stderr[-3000:])
        return cases.write(args.junit)
    print(p.stderr.strip())

    def same(first, second):
        with open(first, "rb") as f, open(second, "rb") as g:
            a, b = f.read(), g.read()
        if a == b:
            return None
        differ = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
        return (f"{first} ({len(a)} bytes) and {second} ({len(b)} bytes) differ at "
                f"{len(differ)} offsets, the first {[hex(i) for i in differ[:8]]}")

    cases.run("SameExe", lambda: same(os.path.join(args.build, "src", "corvane.exe"),
                                      os.path.join(rebuild, "corvane.exe")))
    cases.run("SameArchive", lambda: same(args.zip,
                                          os.path.join(rebuild, os.path.basename(args.zip))))
    return cases.write(args.junit)


# --- e2e ---------------------------------------------------------------------

PASSWORD = "corvane-fixture-1"
USER_PBES2 = "12345678901"
USER_LEGACY = "98765432109"
BENEFICIARIES = 3
ROSTER = "/npbs/i/a/101/selectCncrAllList.do"
SSV_SETTINGS = {
    "CORVANE_BRCH_CD": "1234", "CORVANE_CRTF_SERIAL": "0a1b2c3d", "CORVANE_SERVER_NAME": "npbs02",
    "CORVANE_USER_NM": "행복재가센터", "CORVANE_USER_ID": "user01", "CORVANE_BRCH_NM": "서울강남지사",
    "CORVANE_USER_IP": "10.0.0.7",
}
# Where NPKI programs keep a certificate: a subject folder with Korean text,
# parentheses and a comma.
KOREAN_SUBJECT = "NPKI/yessign/USER/cn=요양원()0012345678901234,ou=테스트"


class Simulator:
    def __init__(self, binary, testdata, workdir):
        npki = os.path.join(testdata, "npki")
        self.ca = os.path.join(workdir, "sim-ca.pem")
        self.log = open(os.path.join(workdir, "sim.log"), "wb")
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--ca-out", self.ca, "--exit-on-stdin-eof",
             "--server-key", f"{npki}/server/portal-key.pem", "--server-cert",
             f"{npki}/server/portal.der", "--ca", f"{npki}/ca.der",
             "--institution", f"{npki}/pbes2:{USER_PBES2}",
             "--institution", f"{npki}/legacy:{USER_LEGACY}",
             "--beneficiaries", str(BENEFICIARIES)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, env=child_env({}))
        line = self.proc.stdout.readline().decode()
        m = re.search(r"READY port=(\d+)", line)
        if not m:
            raise RuntimeError(f"the simulator did not get ready: {line!r}")
        self.url = f"https://127.0.0.1:{m.group(1)}"
        context = ssl.create_default_context(cafile=self.ca)
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                  urllib.request.HTTPSHandler(context=context))

    def post(self, path):
        with self.opener.open(urllib.request.Request(self.url + path, data=b"", method="POST"),
                              timeout=30) as r:
            if r.status != 200:
                raise RuntimeError(f"simulator {path}: {r.status}")

    def prepare(self, faults):
        self.post("/__sim/reset")
        if faults:
            self.post("/__sim/faults?" + faults)

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def child_env(extra):
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    env.update({"NO_PROXY": "127.0.0.1,localhost", "no_proxy": "127.0.0.1,localhost"})
    env.update(extra)
    return env


# The time stamp differs between two runs; its zone offset must not.
EXTRACTED_AT = re.compile(rb'"extracted_at": "[^"]*?([+-][0-9]{2}:[0-9]{2}|Z)?"')
LOG_TIME = re.compile(rb"^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ", re.MULTILINE)
DURATION = re.compile(rb"[0-9]+(?:\.[0-9]+)?(?:ns|\xc2\xb5s|ms|s)\b")


def comparable(document):
    return EXTRACTED_AT.sub(lambda m: b'"extracted_at": "<time>' + (m.group(1) or b"") + b'"',
                            document)


def comparable_log(log):
    return DURATION.sub(b"<duration>", LOG_TIME.sub(b"<time> ", log))


def log_difference(linux, windows):
    diff = difflib.unified_diff(comparable_log(linux).decode(errors="replace").splitlines(),
                                comparable_log(windows).decode(errors="replace").splitlines(),
                                "Linux", "Windows", lineterm="", n=1)
    return "\n".join(list(diff)[:40])


def month_before(back):
    t = time.localtime()
    months = t.tm_year * 12 + t.tm_mon - 1 - back
    return f"{months // 12:04d}{months % 12 + 1:02d}"


def write_owner_only(path, data):
    # Readable by its owner alone, or the Linux run warns.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    return path


# Password files as Windows tools write them, by case name: Notepad's UTF-8
# with BOM, Windows PowerShell 5.1's `"pw" > file` (UTF-16LE with BOM), cmd's
# `echo pw > file` (a blank before the line end).
PASSWORD_FILES = {
    "Utf8Bom": b"\xef\xbb\xbf" + PASSWORD.encode() + b"\r\n",
    "Utf16LE": ("\ufeff" + PASSWORD + "\r\n").encode("utf-16-le"),
    "CmdEchoBlank": PASSWORD.encode() + b" \r\n",
}


def response_files(workdir, korean_dir, password_file):
    """Argument files as Windows tools write them, by case name."""
    lines = ["# corvane nightly", "", "-cert-dir", korean_dir, "-password-file", password_file,
             "-user-no", USER_PBES2]
    files = {
        # Notepad: UTF-8 with a byte order mark, CRLF.
        "Utf8Bom": b"\xef\xbb\xbf" + "\r\n".join(lines).encode() + b"\r\n",
        # Windows PowerShell 5.1's `> file`: UTF-16LE with a byte order mark.
        "Utf16LE": ("\ufeff" + "\r\n".join(lines) + "\r\n").encode("utf-16-le"),
        "Nested": "\n".join(lines + ["@" + os.path.join(workdir, "other.args")]).encode(),
    }
    return {name: write_owner_only(os.path.join(workdir, f"args-{name}.args"), data)
            for name, data in files.items()}


def e2e_cases(testdata, korean_dir, password_file, password_files, long_dir, args_files):
    npki = os.path.join(testdata, "npki")
    pbes2 = ["-cert-dir", f"{npki}/pbes2", "-password", PASSWORD, "-user-no", USER_PBES2]
    legacy = ["-cert-dir", f"{npki}/legacy", "-password", PASSWORD, "-user-no", USER_LEGACY]
    claim_month = month_before(1)
    # (name, arguments, environment, simulator faults, exit status)
    return [
        ("AuthOnlyPbes2Key", pbes2 + ["-mode", "auth-only"], {}, "", 0),
        ("AuthOnlySeedKey", legacy + ["-mode", "auth-only"], {}, "", 0),
        ("KoreanCertificateDirAndPasswordFile",
         ["-cert-dir", korean_dir, "-password-file", password_file, "-user-no", USER_PBES2,
          "-mode", "beneficiaries"], {}, "", 0),
        ("PasswordFromEnvironment",
         ["-cert-dir", korean_dir, "-user-no", USER_PBES2, "-mode", "contracts"],
         {"CORVANE_PASSWORD": PASSWORD}, "", 0),
        ("All", pbes2 + ["-mode", "all"], {}, "", 0),
        ("AllGzipAnswers", pbes2 + ["-mode", "all"], {}, "gzip=1", 0),
        ("Full", pbes2 + ["-mode", "full"], {}, "", 0),
        ("BeneficiaryDetail", pbes2 + ["-mode", "beneficiary-detail"], {}, "", 0),
        ("Schedule", pbes2 + ["-mode", "schedule"], {}, "", 0),
        ("Attendance", pbes2 + ["-mode", "attendance"], {}, "", 0),
        ("ClaimSummary",
         pbes2 + ["-mode", "claim-summary", "-ltc-mgmt-no", "L1000000000", "-month",
                  f"{claim_month[:4]}-{claim_month[4:]}"], {}, "", 0),
        ("RfidUnapproved", pbes2 + ["-mode", "rfid-unapproved", "-month", "2025-03"],
         SSV_SETTINGS, "", 0),
        ("CarePlanList", pbes2 + ["-mode", "care-plan-list"], SSV_SETTINGS, "", 0),
        ("LimitCheck", pbes2 + ["-mode", "limit-check", "-month", "2025-03"], {}, "", 0),
        ("PaymentCost", pbes2 + ["-mode", "payment-cost", "-from", "202501", "-to", "202503"],
         {}, "", 0),
        ("Revenue", pbes2 + ["-mode", "revenue", "-year", "2023"], {}, "", 0),
        ("EvaluationResult", pbes2 + ["-mode", "evaluation-result", "-year", "2024"], {}, "", 0),
        ("FailureRateLimited", pbes2 + ["-mode", "beneficiaries"], {},
         f"rate-limit=code&only={ROSTER}", 1),
        ("FailureWrongPassword",
         ["-cert-dir", korean_dir, "-password", "not-the-password", "-user-no", USER_PBES2], {},
         "", 1),
        ("FailureUnknownMode", pbes2 + ["-mode", "no-such-mode"], {}, "", 1),
        ("PasswordFileUtf8Bom",
         ["-cert-dir", korean_dir, "-password-file", password_files["Utf8Bom"], "-user-no",
          USER_PBES2, "-mode", "auth-only"], {}, "", 0),
        ("PasswordFileUtf16LE",
         ["-cert-dir", korean_dir, "-password-file", password_files["Utf16LE"], "-user-no",
          USER_PBES2, "-mode", "auth-only"], {}, "", 0),
        ("FailurePasswordFileBlankAtTheEnd",
         ["-cert-dir", korean_dir, "-password-file", password_files["CmdEchoBlank"], "-user-no",
          USER_PBES2, "-mode", "auth-only"], {}, "", 1),
        ("FailurePasswordFileIsADirectory",
         ["-cert-dir", korean_dir, "-password-file", korean_dir, "-user-no", USER_PBES2], {}, "",
         1),
        # Past Windows' old limit of 260 characters, which the manifest lifts.
        ("CertificateDirAndPasswordFileOver260Characters",
         ["-cert-dir", long_dir, "-password-file", os.path.join(long_dir, "password.txt"),
          "-user-no", USER_PBES2, "-mode", "auth-only"], {}, "", 0),
        ("ResponseFileUtf8Bom", ["@" + args_files["Utf8Bom"], "-mode", "beneficiaries"], {}, "",
         0),
        ("ResponseFileUtf16LE", ["-mode", "contracts", "@" + args_files["Utf16LE"]], {}, "", 0),
        ("FailureResponseFileNested", ["@" + args_files["Nested"]], {}, "", 1),
        ("FailureResponseFileMissing",
         ["-mode", "auth-only", "@" + os.path.join(os.path.dirname(password_file), "없음.args")],
         {}, "", 1),
        ("Schema", ["-schema"], {}, "", 0),
    ]


def check_e2e(args):
    cases = Cases("WindowsE2e")
    linux_build = os.environ.get("CORVANE_LINUX_BUILD") or args.linux_build
    linux_corvane = os.path.join(linux_build, "src", "corvane")
    sim_binary = os.path.join(linux_build, "tools", "portal_sim", "corvane-portal-sim")
    for path in (linux_corvane, sim_binary):
        if not os.access(path, os.X_OK):
            cases.skip("Table", f"{path} not found: the table needs the Linux build "
                       "(cmake --build --preset asan)")
            cases.write(args.junit)
            return 77
    workdir = tempfile.mkdtemp(prefix="corvane-windows-e2e-")
    sim = None
    try:
        korean_dir = os.path.join(workdir, KOREAN_SUBJECT)
        shutil.copytree(os.path.join(args.testdata, "npki", "pbes2"), korean_dir)
        password_file = write_owner_only(os.path.join(workdir, "password.txt"),
                                         (PASSWORD + "\r\n").encode())
        password_files = {name: write_owner_only(os.path.join(workdir, f"password-{name}.txt"), data)
                          for name, data in PASSWORD_FILES.items()}
        long_dir = os.path.join(workdir, "NPKI", "yessign", "USER",
                                *[f"level-{i}-" + "요양원" * 10 + "x" * 60 for i in range(3)])
        if len("Z:" + long_dir) <= 300:
            raise RuntimeError(f"{long_dir} is not longer than 300 characters")
        shutil.copytree(os.path.join(args.testdata, "npki", "pbes2"), long_dir)
        write_owner_only(os.path.join(long_dir, "password.txt"), (PASSWORD + "\n").encode())
        args_files = response_files(workdir, korean_dir, password_file)
        sim = Simulator(sim_binary, args.testdata, workdir)
        common = {
            "CORVANE_PORTAL_URL": sim.url,
            "CORVANE_PORTAL_CERT": os.path.join(args.testdata, "npki", "server", "portal.der"),
            "SSL_CERT_FILE": sim.ca,
            # Wine turns arguments and environment into UTF-16 by the Unix locale.
            "LANG": "C.UTF-8",
        }

        def run(program, arguments, env, faults):
            sim.prepare(faults)
            p = subprocess.run(program + arguments, capture_output=True, env=child_env({**common, **env}),
                               timeout=120, stdin=subprocess.DEVNULL)
            return p.returncode, p.stdout, p.stderr

        windows = [args.wine, args.exe]

        def version():
            status, out, err = run(windows, ["-version"], {}, "")
            want = f"corvane {args.version}\n".encode()
            if status != 0 or out != want:
                return f"-version: status {status}, {out!r}; expected {want!r}\n{err.decode(errors='replace')}"
            return None

        cases.run("Version", version)

        def manifest_parses():
            # Wine reads the manifest as Windows does and reports what it
            # cannot parse (Windows would refuse to start the exe).
            status, out, err = run(windows, ["-version"], {"WINEDEBUG": "err+actctx,fixme+actctx"}, "")
            if status != 0 or b"actctx" in err:
                return f"status {status}\n{err.decode(errors='replace')[-1500:]}"
            return None

        cases.run("ManifestParsesUnderWine", manifest_parses)

        def list_certs_does_not_follow_links():
            # A root with one certificate folder of its own and a link to a
            # folder outside it that holds another: Wine shows the Unix link
            # as a reparse point, as Windows shows a junction.
            root = os.path.join(workdir, "links", "NPKI")
            outside = os.path.join(workdir, "links", "outside", "USER", "cn=outside")
            shutil.copytree(os.path.join(args.testdata, "npki", "pbes2"),
                            os.path.join(root, "yessign", "USER", "cn=inside"))
            shutil.copytree(os.path.join(args.testdata, "npki", "legacy"), outside)
            os.symlink(os.path.dirname(outside), os.path.join(root, "linked"))
            os.symlink(os.path.dirname(os.path.dirname(outside)),
                       os.path.join(root, "yessign", "linked"))
            status, out, err = run(windows, ["-list-certs", "-cert-root", root], {}, "")
            dirs = re.findall(rb'"cert_dir": "([^"]*)"', out)
            if status != 0 or len(dirs) != 1 or b"cn=inside" not in dirs[0]:
                return (f"status {status}, expected only cn=inside:\n{out.decode(errors='replace')}"
                        f"\n{err.decode(errors='replace')}")
            return None

        cases.run("ListCertsDoesNotFollowLinks", list_certs_does_not_follow_links)
        for name, arguments, env, faults, want_status in e2e_cases(args.testdata, korean_dir,
                                                                    password_file, password_files,
                                                                    long_dir, args_files):
            def compare(arguments=arguments, env=env, faults=faults, want_status=want_status):
                l_status, l_out, l_err = run([linux_corvane], arguments, env, faults)
                w_status, w_out, w_err = run(windows, arguments, env, faults)
                problems = []
                if l_status != want_status:
                    problems.append(f"the Linux run ended with {l_status}, expected {want_status}:\n"
                                    + l_err.decode(errors="replace")[-2000:])
                if w_status != l_status:
                    problems.append(f"exit status {w_status} under Wine, {l_status} on Linux:\n"
                                    + w_err.decode(errors="replace")[-2000:])
                if comparable(w_out) != comparable(l_out):
                    problems.append("the documents differ\n--- Linux\n"
                                    + l_out.decode(errors="replace")[:3000] + "\n--- Windows\n"
                                    + w_out.decode(errors="replace")[:3000])
                # Redirected, the progress log is UTF-8 bytes as on Linux.
                if comparable_log(w_err) != comparable_log(l_err):
                    problems.append("the progress logs differ beyond time stamps and durations\n"
                                    + log_difference(l_err, w_err))
                if want_status == 0 and arguments[0] != "-schema" and not l_out.startswith(b'{\n  "success": true'):
                    problems.append("no success document: " + l_out.decode(errors="replace")[:500])
                for stream, text in (("stdout", w_out), ("stderr", w_err)):
                    if PASSWORD.encode() in text:
                        problems.append(f"the password reached {stream} under Wine")
                return "\n".join(problems) or None

            cases.run(name, compare)

        unattended_cases(cases, run, windows, linux_corvane, workdir, korean_dir, common,
                         [args.wine, args.credential_tool], args.testdata)
    finally:
        if sim:
            sim.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    return cases.write(args.junit)


# --- trust-store -------------------------------------------------------------

def check_trust_store(args):
    cases = Cases("WindowsTrustStore")
    linux_build = os.environ.get("CORVANE_LINUX_BUILD") or args.linux_build
    sim_binary = os.path.join(linux_build, "tools", "portal_sim", "corvane-portal-sim")
    if not os.access(sim_binary, os.X_OK):
        cases.skip("Store", f"{sim_binary} not found: the runs need the Linux build's simulator")
        cases.write(args.junit)
        return 77
    workdir = tempfile.mkdtemp(prefix="corvane-windows-store-")
    # A prefix of its own: the CA added here must not reach the other tests' runs.
    prefix = os.path.join(workdir, "prefix")
    wineserver = os.path.join(os.path.dirname(args.wine), "wineserver")
    wine_env = {"WINEPREFIX": prefix, "WINEDEBUG": "-all", "LANG": "C.UTF-8"}
    sim = None
    try:
        subprocess.run([args.wine, "wineboot", "--init"], env=child_env(wine_env), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        sim = Simulator(sim_binary, args.testdata, workdir)
        with open(sim.ca, encoding="ascii") as f:
            ca_der = os.path.join(workdir, "sim-ca.der")
            with open(ca_der, "wb") as out:
                out.write(ssl.PEM_cert_to_DER_cert(f.read()))
        env = child_env({**wine_env,
                         "CORVANE_PORTAL_URL": sim.url,
                         "CORVANE_PORTAL_CERT": os.path.join(args.testdata, "npki", "server",
                                                             "portal.der")})
        # The store, and nothing else, decides.
        env.pop("SSL_CERT_FILE", None)
        arguments = ["-cert-dir", os.path.join(args.testdata, "npki", "pbes2"), "-password",
                     PASSWORD, "-user-no", USER_PBES2, "-mode", "auth-only"]

        def run():
            sim.prepare("")
            p = subprocess.run([args.wine, args.exe] + arguments, capture_output=True, env=env,
                               timeout=120, stdin=subprocess.DEVNULL)
            return p.returncode, p.stdout, p.stderr

        def refused_without_the_ca():
            status, out, err = run()
            if status != 1 or b'"errorCode": "AUTH_SITE_LOGIN_FAILED"' not in out:
                return (f"status {status}, expected a refused login:\n{out.decode(errors='replace')}"
                        f"\n{err.decode(errors='replace')[-1500:]}")
            return None

        def trusted_once_in_the_store():
            added = subprocess.run([args.wine, args.add_root_certificate, ca_der], env=env,
                                   capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
            if added.returncode != 0:
                return f"add-root-certificate failed: {added.stderr.decode(errors='replace')}"
            status, out, err = run()
            if status != 0 or out != b'{\n  "success": true\n}\n':
                return (f"status {status} after adding the CA:\n{out.decode(errors='replace')}"
                        f"\n{err.decode(errors='replace')[-1500:]}")
            return None

        cases.run("LoginRefusedWithoutTheCaInTheStore", refused_without_the_ca)
        cases.run("LoginWithTheCaInTheUserRootStore", trusted_once_in_the_store)
    except Exception as e:  # the prefix or the simulator did not come up
        cases.run("Setup", lambda: f"{type(e).__name__}: {e}")
    finally:
        if sim:
            sim.stop()
        subprocess.run([wineserver, "-k"], env=child_env(wine_env), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(workdir, ignore_errors=True)
    return cases.write(args.junit)
def unattended_cases(cases, run, windows, linux_corvane, workdir, korean_dir, common,
                     credential_tool, testdata):
    """The password in the Credential Manager, -o and -log under Korean paths,
    and a request repeated after a rate-limit notice, under Wine."""
    own = ["-cert-dir", korean_dir, "-user-no", USER_PBES2]
    success = b'{\n  "success": true\n}\n'
    # Only the store may give the password in these runs.
    no_password = {k: v for k, v in common.items()}

    def store(flag, typed=None):
        env = child_env(no_password)
        env.pop("CORVANE_PASSWORD", None)
        p = subprocess.run(windows + [flag, "-cert-dir", korean_dir], capture_output=True, env=env,
                           timeout=120, input=typed if typed is not None else b"")
        return p.returncode, p.stdout, p.stderr

    def roster_with_stored_password():
        env = child_env(no_password)
        env.pop("CORVANE_PASSWORD", None)
        p = subprocess.run(windows + own + ["-mode", "beneficiaries"], capture_output=True,
                           env=env, timeout=120, stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout, p.stderr

    def saved_password_logs_in():
        status, out, err = store("-save-password", (PASSWORD + "\r\n").encode())
        if status != 0 or out != success:
            return f"-save-password: status {status}, {out!r}\n{err.decode(errors='replace')}"
        status, out, err = roster_with_stored_password()
        l_status, l_out, _ = run([linux_corvane], own + ["-password", PASSWORD, "-mode",
                                                         "beneficiaries"], {}, "")
        if status != 0 or comparable(out) != comparable(l_out):
            return (f"the run with the stored password: status {status}\n"
                    + out.decode(errors="replace")[:1500] + err.decode(errors="replace")[-1500:])
        if PASSWORD.encode() in out + err:
            return "the password reached the output"
        return None

    def credential_target():
        # corvane's entry name: its subject and serial, as -list-certs prints them.
        p = subprocess.run([linux_corvane, "-list-certs", "-cert-root",
                            os.path.dirname(os.path.dirname(os.path.dirname(korean_dir)))],
                           capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        listing = json.loads(p.stdout)
        (cert,) = [c for c in listing["certificates"] if c["cert_dir"] == korean_dir]
        return f"corvane:{cert['subject']}:{cert['serial']}"

    def credential(command, *more):
        env = child_env(no_password)
        p = subprocess.run(credential_tool + [command, *more], capture_output=True, env=env,
                           timeout=120, stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout.decode().strip(), p.stderr.decode(errors="replace")

    def store_blob(blob):
        status, _, err = credential("write", credential_target(), blob.hex())
        return None if status == 0 else f"credential-tool write: status {status}: {err}"

    def logs_in_with_the_stored_password():
        status, out, err = roster_with_stored_password()
        _, l_out, _ = run([linux_corvane], own + ["-password", PASSWORD, "-mode", "beneficiaries"],
                          {}, "")
        if status != 0 or comparable(out) != comparable(l_out):
            return (f"the run with the stored password: status {status}\n"
                    + out.decode(errors="replace")[:1500] + err.decode(errors="replace")[-1500:])
        if PASSWORD.encode() in out + err:
            return "the password reached the output"
        return None

    def cmdkey_entry_logs_in():
        # cmdkey /generic:... /pass:... stores UTF-16LE without a terminator.
        return (store_blob(PASSWORD.encode("utf-16-le"))
                or logs_in_with_the_stored_password())

    def earlier_release_entry_logs_in():
        return store_blob(PASSWORD.encode()) or logs_in_with_the_stored_password()

    def saved_password_is_utf16le():
        status, out, _ = store("-save-password", (PASSWORD + "\r\n").encode())
        if status != 0 or out != success:
            return f"-save-password: status {status}, {out!r}"
        status, blob, err = credential("read", credential_target())
        if status != 0 or blob != PASSWORD.encode("utf-16-le").hex():
            return f"stored: status {status}, {blob!r} {err}"
        return None

    def entry_that_is_no_password_ends_the_run():
        problem = store_blob(b"p\x00w")  # odd size, a NUL byte: neither form
        if problem:
            return problem
        status, out, _ = roster_with_stored_password()
        want = ('{\n  "success": false,\n  "error": "자격 증명 읽기 실패: 저장된 자격 증명이 '
                'UTF-16LE 텍스트가 아님",\n  "errorCode": "CREDENTIAL_STORE_FAILED"\n}\n').encode()
        if status != 1 or out != want:
            return f"status {status}, {out.decode(errors='replace')}"
        return None

    def stored_password_comes_last():
        # The right password stored; each source before it, given a wrong one, is
        # the one used; the store is per certificate.
        problem = store_blob(PASSWORD.encode("utf-16-le"))
        if problem:
            return problem
        wrong_file = write_owner_only(os.path.join(workdir, "wrong-password.txt"), b"wrong-pw\r\n")
        env = child_env(no_password)
        env.pop("CORVANE_PASSWORD", None)
        legacy = os.path.join(testdata, "npki", "legacy")
        rows = [
            ("a wrong -password", own + ["-password", "wrong-pw"], {}, "AUTH_INIT_FAILED"),
            ("a wrong -password-file", own + ["-password-file", wrong_file], {},
             "AUTH_INIT_FAILED"),
            ("a wrong CORVANE_PASSWORD", own, {"CORVANE_PASSWORD": "wrong-pw"},
             "AUTH_INIT_FAILED"),
            ("another certificate, nothing given",
             ["-cert-dir", legacy, "-user-no", USER_LEGACY], {}, "INVALID_ARGS"),
        ]
        problems = []
        for what, arguments, extra, code in rows:
            p = subprocess.run(windows + arguments + ["-mode", "auth-only"], capture_output=True,
                               env={**env, **extra}, timeout=120, stdin=subprocess.DEVNULL)
            if p.returncode != 1 or f'"errorCode": "{code}"'.encode() not in p.stdout:
                problems.append(f"{what}: status {p.returncode}, expected {code}: "
                                + p.stdout.decode(errors="replace")[:400])
        return "\n".join(problems) or None

    def wrong_password_is_never_saved():
        store("-forget-password")
        status, out, err = store("-save-password", b"not-the-password\n")
        if status != 1 or b'"errorCode": "AUTH_INIT_FAILED"' not in out:
            return f"-save-password with a wrong password: status {status}, {out!r}"
        status, out, _ = roster_with_stored_password()
        if status != 1 or b'"errorCode": "INVALID_ARGS"' not in out:
            return f"a wrong password was stored: status {status}, {out[:500]!r}"
        return None

    def forgotten_password_is_gone():
        status, out, _ = store("-save-password", (PASSWORD + "\n").encode())
        if status != 0:
            return f"-save-password: status {status}, {out!r}"
        for attempt in ("forget", "forget again (none there)"):
            status, out, err = store("-forget-password")
            if status != 0 or out != success:
                return f"-forget-password ({attempt}): status {status}, {out!r}"
        status, out, _ = roster_with_stored_password()
        if status != 1 or b'"errorCode": "INVALID_ARGS"' not in out:
            return f"the password is still there: status {status}, {out[:500]!r}"
        return None

    def output_and_log_under_korean_paths():
        folder = os.path.join(workdir, "야간 동기화")
        os.makedirs(folder, exist_ok=True)
        doc, log = os.path.join(folder, "결과.json"), os.path.join(folder, "실행 로그.txt")
        arguments = own + ["-password", PASSWORD, "-mode", "beneficiaries"]
        _, l_out, _ = run([linux_corvane], arguments, {}, "")
        sizes = []
        for _ in range(2):
            status, out, err = run(windows, arguments + ["-o", doc, "-log", log], {}, "")
            # standard error carries the outcome line alone, as the log's last line
            if (status != 0 or out or err.count(b"\n") != 1
                    or " ✅ 실행 결과: 성공, beneficiaries ".encode() not in err):
                return f"status {status}, stdout {out[:300]!r}, stderr {err[-300:]!r}"
            with open(doc, "rb") as f:
                written = f.read()
            if comparable(written) != comparable(l_out):
                return "the document in the file differs:\n" + written.decode(errors="replace")[:1500]
            with open(log, "rb") as f:
                text = f.read()
            if "=== 수급자 데이터 추출 ===".encode() not in text:
                return "the log file lacks the roster's lines"
            sizes.append(len(text))
        if sizes[1] <= sizes[0]:
            return "the second run did not append to the log"
        if sorted(os.listdir(folder)) != sorted(["결과.json", "실행 로그.txt"]):
            return f"left beside them: {os.listdir(folder)}"
        status, out, _ = run(windows, arguments + ["-o", os.path.join(folder, "없음", "x.json")],
                             {}, "")
        if status != 1 or b'"errorCode": "INVALID_ARGS"' not in out:
            return f"-o into a missing folder: status {status}, {out!r}"
        # A device name is no file, in any folder and with any extension.
        for device in ("NUL", os.path.join(folder, "nul.txt"), os.path.join(folder, "Con.json")):
            status, out, _ = run(windows, arguments + ["-o", device], {}, "")
            if (status != 1 or b'"errorCode": "INVALID_ARGS"' not in out
                    or "일반 파일이 아님 (장치 이름)".encode() not in out):
                return f"-o {device}: status {status}, {out!r}"
        if sorted(os.listdir(folder)) != sorted(["결과.json", "실행 로그.txt"]):
            return f"-o to a device name left: {os.listdir(folder)}"
        return None

    def retry_after_rate_limit():
        arguments = own + ["-password", PASSWORD, "-mode", "beneficiaries", "-retry", "1",
                           "-retry-wait", "1"]
        faults = f"rate-limit=notice&only={ROSTER}&times=1"
        l_status, l_out, _ = run([linux_corvane], arguments, {}, faults)
        w_status, w_out, w_err = run(windows, arguments, {}, faults)
        if l_status != 0 or w_status != 0 or comparable(w_out) != comparable(l_out):
            return (f"status {w_status} under Wine, {l_status} on Linux\n"
                    + w_out.decode(errors="replace")[:1500] + w_err.decode(errors="replace")[-1500:])
        if "재시도 1/1".encode() not in w_err:
            return "no repeat line in the log"
        return None

    cases.run("SavedPasswordLogsIn", saved_password_logs_in)
    cases.run("SavedPasswordIsUtf16LE", saved_password_is_utf16le)
    cases.run("CmdkeyEntryLogsIn", cmdkey_entry_logs_in)
    cases.run("EarlierReleaseUtf8EntryLogsIn", earlier_release_entry_logs_in)
    cases.run("StoredPasswordComesLast", stored_password_comes_last)
    cases.run("EntryThatIsNoPasswordEndsTheRun", entry_that_is_no_password_ends_the_run)
    cases.run("WrongPasswordIsNeverSaved", wrong_password_is_never_saved)
    cases.run("ForgottenPasswordIsGone", forgotten_password_is_gone)
    cases.run("OutputAndLogUnderKoreanPaths", output_and_log_under_korean_paths)
    cases.run("RetryAfterRateLimit", retry_after_rate_limit)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="check", required=True)
    p = sub.add_parser("imports")
    p.add_argument("--objdump", required=True)
    p.add_argument("--exe", required=True)
    p.add_argument("--junit")
    p = sub.add_parser("load-config")
    p.add_argument("--objdump", required=True)
    p.add_argument("--exe", required=True)
    p.add_argument("--junit")
    p = sub.add_parser("trust-store")
    p.add_argument("--exe", required=True)
    p.add_argument("--wine", required=True)
    p.add_argument("--add-root-certificate", required=True)
    p.add_argument("--linux-build", required=True)
    p.add_argument("--testdata", required=True)
    p.add_argument("--junit")
    p = sub.add_parser("dist")
    p.add_argument("--zip", required=True)
    p.add_argument("--exe", required=True)
    p.add_argument("--schema", required=True)
    p.add_argument("--library", action="append", default=[],
                   help="a line README.txt must hold (a library built in and its version)")
    p.add_argument("--pe-check", required=True, help="cmake/pe_load_config.py")
    p.add_argument("--source-dir", required=True)
    p.add_argument("--junit")
    p = sub.add_parser("sign")
    p.add_argument("--exe", required=True)
    p.add_argument("--dist-script", required=True, help="cmake/windows_dist.py")
    p.add_argument("--source-dir", required=True)
    p.add_argument("--junit")
    p = sub.add_parser("reproducible")
    p.add_argument("--build", required=True, help="build/windows")
    p.add_argument("--zip", required=True)
    p.add_argument("--rebuild", required=True, help="scripts/rebuild-windows.sh")
    p.add_argument("--junit")
    p = sub.add_parser("e2e")
    p.add_argument("--exe", required=True)
    p.add_argument("--wine", required=True)
    p.add_argument("--version", required=True, help="the version text the exe prints")
    p.add_argument("--linux-build", required=True)
    p.add_argument("--testdata", required=True)
    p.add_argument("--credential-tool", required=True)
    p.add_argument("--junit")
    args = parser.parse_args()
    return {"imports": check_imports, "load-config": check_load_config, "dist": check_dist,
            "e2e": check_e2e, "trust-store": check_trust_store, "sign": check_sign,
            "reproducible": check_reproducible}[args.check](args)


if __name__ == "__main__":
    sys.exit(main())
