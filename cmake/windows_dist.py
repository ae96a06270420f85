#!/usr/bin/env python3
"""Writes the Windows release archive, dist/corvane-<version>.zip.

  windows_dist.py --exe build/windows/src/corvane.exe --version 0.0.10.2-windows-amd64
                  --file README.txt=... --file licenses/curl.txt=... --out dist/....zip
                  --component openssl:... (see --help)

In order:
  1. signs a copy of corvane.exe with Authenticode when CORVANE_SIGN_PKCS12 and
     CORVANE_SIGN_PASSWORD_FILE are set (osslsigncode, SHA-256, a time stamp
     from CORVANE_SIGN_TIMESTAMP_URL when set, a warning when not) and verifies
     the signature; the password goes to the tools in a file, never on a
     command line;
  2. refuses an exe that is not hardened as released (pe_load_config.py --check);
  3. writes corvane-<version>.spdx.json, the SPDX 2.3 bill of materials of what
     is built into the exe, from the versions the build used;
  4. writes the zip (--utf16-file entries as UTF-16 with CRLF line ends, the
     encoding Windows tools such as schtasks read): entries in name order, every time SOURCE_DATE_EPOCH (the
     commit's time when unset), modes 644 and 755, so that the same inputs
     give the same bytes.
"""

import argparse
import datetime
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import urllib.parse
import uuid
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def fail(message):
    raise SystemExit(f"windows_dist: {message}")


def source_date_epoch(source_dir):
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if not value:
        try:
            value = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                                   check=True, capture_output=True, text=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            fail("SOURCE_DATE_EPOCH is not set and the source tree is no git checkout")
    if not value.isdigit():
        fail(f"SOURCE_DATE_EPOCH={value!r} is not a number of seconds")
    return int(value)


# --- signing -------------------------------------------------------------------

def sign(exe, workdir):
    """The signed copy of exe, or exe itself when no signing key is configured."""
    pkcs12 = os.environ.get("CORVANE_SIGN_PKCS12")
    password_file = os.environ.get("CORVANE_SIGN_PASSWORD_FILE")
    if not pkcs12 and not password_file:
        return exe
    if not pkcs12 or not password_file:
        fail("set both CORVANE_SIGN_PKCS12 and CORVANE_SIGN_PASSWORD_FILE to sign, or neither")
    for path in (pkcs12, password_file):
        if not os.path.isfile(path):
            fail(f"{path} not found")
    signed = os.path.join(workdir, "corvane.exe")
    command = ["osslsigncode", "sign", "-pkcs12", pkcs12, "-readpass", password_file,
               "-h", "sha256", "-n", "corvane"]
    timestamp_url = os.environ.get("CORVANE_SIGN_TIMESTAMP_URL")
    if timestamp_url:
        command += ["-ts", timestamp_url]
    else:
        # Without a counter-signature of the signing time, Windows checks the
        # signature against today's date: it stops validating the day the
        # certificate expires.
        print("windows_dist: warning: CORVANE_SIGN_TIMESTAMP_URL is not set: corvane.exe is "
              "signed without a time stamp, and its signature will stop validating when the "
              "signing certificate expires", file=sys.stderr)
    run(command + ["-in", exe, "-out", signed], "signing corvane.exe")

    # The signature is checked against the certificates the PKCS #12 file
    # carries besides the signer's (its chain) and the system's trusted roots.
    chain = os.path.join(workdir, "chain.pem")
    run(["openssl", "pkcs12", "-in", pkcs12, "-passin", f"file:{password_file}", "-nokeys",
         "-cacerts", "-out", chain], "reading the chain from the PKCS #12 file")
    trusted = os.path.join(workdir, "trusted.pem")
    with open(trusted, "wb") as out:
        for path in (chain, "/etc/ssl/certs/ca-certificates.crt"):
            if os.path.exists(path):
                with open(path, "rb") as f:
                    out.write(f.read())
    verify = ["osslsigncode", "verify", "-CAfile", trusted]
    if timestamp_url:
        verify += ["-TSA-CAfile", trusted]
    run(verify + ["-in", signed], "verifying the signature")
    print("windows_dist: corvane.exe signed and verified", file=sys.stderr)
    return signed


def run(command, what):
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        fail(f"{what} failed ({command[0]} exit status {result.returncode})")


# --- the bill of materials -----------------------------------------------------

def debian_package(package):
    """(source package, source version) of an installed Debian package."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${source:Package} ${source:Version}", package],
                         check=True, capture_output=True, text=True).stdout.split()
    return out[0], out[1]


def header_string(path, macro):
    with open(path, encoding="utf-8", errors="replace") as f:
        m = re.search(r'^#\s*define\s+' + macro + r'\s+"([^"]*)"', f.read(), re.MULTILINE)
    if not m:
        fail(f"{path} defines no {macro}")
    return m.group(1)


def header_number(path, macro):
    with open(path, encoding="utf-8", errors="replace") as f:
        m = re.search(r'^#\s*define\s+' + macro + r'\s+(\d+)', f.read(), re.MULTILINE)
    if not m:
        fail(f"{path} defines no {macro}")
    return int(m.group(1))


def upstream_version(where):
    """A version read from where the build took the component: KIND:PATH[:MACRO]."""
    kind, _, rest = where.partition(":")
    if kind == "string":
        path, macro = rest.rsplit(":", 1)
        return header_string(path, macro)
    if kind == "fmt":  # FMT_VERSION 90100 is 9.1.0
        n = header_number(rest, "FMT_VERSION")
        return f"{n // 10000}.{n // 100 % 100}.{n % 100}"
    if kind == "mingw":
        parts = [header_number(rest, f"__MINGW64_VERSION_{p}") for p in ("MAJOR", "MINOR", "BUGFIX")]
        return ".".join(map(str, parts))
    if kind == "text":
        return rest
    if kind == "debian":  # the upstream part of an installed package's version
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", rest], check=True,
                                 capture_output=True, text=True).stdout
        return debian_upstream(version)
    fail(f"unknown version source {where!r}")


def debian_upstream(version):
    """12.2.0 of 12.2.0-14+deb12u1+25.2+b1: no epoch, no Debian revision."""
    version = version.strip().split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def utf16_text(data):
    """A UTF-8 text as Windows keeps its XML and text files: UTF-16 (LE, with a
    byte order mark), CRLF line ends, an XML declaration saying so."""
    text = data.decode("utf-8").replace("\r\n", "\n").replace("\n", "\r\n")
    text = text.replace('<?xml version="1.0" encoding="UTF-8"?>',
                        '<?xml version="1.0" encoding="UTF-16"?>', 1)
    return "\ufeff".encode("utf-16-le") + text.encode("utf-16-le")


def spdx_id(name):
    return "SPDXRef-Package-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def bill_of_materials(version, exe_bytes, components, epoch, vendor):
    sha256 = hashlib.sha256(exe_bytes).hexdigest()
    created = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    main = {
        "SPDXID": spdx_id("corvane"),
        "name": "corvane",
        "versionInfo": version.split("-")[0],
        "packageFileName": "corvane.exe",
        "supplier": f"Organization: {vendor}",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": sha256}],
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "APPLICATION",
    }
    packages = [main]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": main["SPDXID"]}]
    for c in components:
        purl = (f"pkg:deb/debian/{c['source']}@{urllib.parse.quote(c['debian_version'], safe='~.-_')}"
                "?arch=source&distro=debian-12")
        packages.append({
            "SPDXID": spdx_id(c["name"]),
            "name": c["name"],
            "versionInfo": c["version"],
            "supplier": "Organization: Debian",
            "downloadLocation":
                f"https://snapshot.debian.org/package/{c['source']}/{c['debian_version']}/",
            "sourceInfo": f"built from Debian's source package {c['source']} {c['debian_version']}",
            "filesAnalyzed": False,
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": c["license"],
            "copyrightText": "NOASSERTION",
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": purl}],
            "primaryPackagePurpose": "LIBRARY",
        })
        relationships.append({"spdxElementId": main["SPDXID"], "relationshipType": "CONTAINS",
                              "relatedSpdxElement": spdx_id(c["name"])})
    name = f"corvane-{version}"
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        # One document per exe: the namespace follows from the exe's bytes.
        "documentNamespace": "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, f"{name}/{sha256}")),
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": [f"Organization: {vendor}", "Tool: corvane-windows_dist.py"],
        },
        "packages": packages,
        "relationships": relationships,
    }
    return (json.dumps(document, indent=2, ensure_ascii=False) + "\n").encode()


def parse_component(text):
    """NAME|DEBIAN|VERSION-SOURCE|LICENCE, DEBIAN being a binary package (its
    source package and version come from dpkg) or SOURCE=VERSION."""
    try:
        name, debian, version_from, license_ = text.split("|")
    except ValueError:
        fail(f"--component {text!r}: expected NAME|DEBIAN|VERSION-SOURCE|LICENCE")
    if "=" in debian:
        source, debian_version = debian.split("=", 1)
        if not debian_version:
            fail(f"{name}: no Debian source version given (scripts/build-windows.sh passes it)")
    else:
        source, debian_version = debian_package(debian)
    return {"name": name, "source": source, "debian_version": debian_version,
            "version": upstream_version(version_from), "license": license_}


# --- the archive ---------------------------------------------------------------

def write_zip(out, folder, files, epoch):
    stamp = datetime.datetime.fromtimestamp(max(epoch, 315532800), datetime.timezone.utc)
    date_time = stamp.timetuple()[:6]
    names = set()
    for name in files:
        parts = name.split("/")
        names.update("/".join(parts[:i]) + "/" for i in range(1, len(parts)))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name in sorted([folder + "/"] + [f"{folder}/{n}" for n in names] +
                           [f"{folder}/{n}" for n in files]):
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, so that the modes below are read
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
                continue
            data = files[name[len(folder) + 1:]]
            mode = 0o100755 if name.endswith(".exe") else 0o100644
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(buffer.getvalue())
    os.replace(tmp, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--version", required=True, help="e.g. 0.0.10.2-windows-amd64")
    parser.add_argument("--vendor", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--file", action="append", default=[], metavar="NAME=PATH",
                        help="a file of the archive, NAME relative to its folder")
    parser.add_argument("--utf16-file", action="append", default=[], metavar="NAME=PATH",
                        help="a UTF-8 text file of the archive, written as UTF-16")
    parser.add_argument("--component", action="append", default=[],
                        metavar="NAME|DEBIAN|VERSION-SOURCE|LICENCE")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    epoch = source_date_epoch(args.source_dir)
    components = [parse_component(c) for c in args.component]
    folder = f"corvane-{args.version}"
    files = {}
    for entry in args.file:
        name, path = entry.split("=", 1)
        with open(path, "rb") as f:
            files[name] = f.read()
    for entry in args.utf16_file:
        name, path = entry.split("=", 1)
        with open(path, "rb") as f:
            files[name] = utf16_text(f.read())

    with tempfile.TemporaryDirectory() as workdir:
        exe = sign(args.exe, workdir)
        result = subprocess.run([sys.executable, os.path.join(HERE, "pe_load_config.py"),
                                 "--check", exe])
        if result.returncode != 0:
            fail("corvane.exe is not hardened as released; not writing the archive")
        with open(exe, "rb") as f:
            files["corvane.exe"] = f.read()
    files[f"{folder}.spdx.json"] = bill_of_materials(args.version, files["corvane.exe"],
                                                     components, epoch, args.vendor)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    write_zip(args.out, folder, files, epoch)
    print(f"windows_dist: wrote {args.out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
