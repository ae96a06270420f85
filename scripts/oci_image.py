#!/usr/bin/env python3
"""Packs a prepared root folder into an OCI image archive (an OCI image layout
in one tar file, as `podman load` and `skopeo copy oci-archive:` read it).

    oci_image.py --root DIR --out FILE --name corvane --version V --revision R \
        --source URL --epoch SECONDS --licenses EXPR --user UID [--annotation K=V ...]

Everything that goes into the archive is a function of the root folder's
contents and the arguments, so that two builds of the same inputs are the same
bytes:
  - the layer lists the root in byte order of its paths, with numeric owners
    (root, or the image's user for its working folder), no owner names, and
    every mtime clamped to SOURCE_DATE_EPOCH; it is gzip-compressed without a
    file name or time in the gzip header;
  - the config, the manifest and the index are canonical JSON (sorted keys, no
    blanks), with `created` taken from SOURCE_DATE_EPOCH;
  - the archive's own entries are in name order, owned by 0:0, with that time.
Prints the manifest's digest (the image digest) on standard output.
"""

import argparse
import datetime
import gzip
import hashlib
import io
import json
import os
import stat
import sys
import re
import subprocess
import tarfile
import urllib.parse
import uuid

MANIFEST_TYPE = "application/vnd.oci.image.manifest.v1+json"
INDEX_TYPE = "application/vnd.oci.image.index.v1+json"
CONFIG_TYPE = "application/vnd.oci.image.config.v1+json"
LAYER_TYPE = "application/vnd.oci.image.layer.v1.tar+gzip"


def fail(message):
    raise SystemExit(f"oci_image: {message}")


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode()


def sha256(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def walk(root):
    """Every path below root, relative, in byte order, parents before children."""
    found = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        for name in dirs + files:
            found.append(name if rel == "." else os.path.join(rel, name))
    return sorted(found, key=os.fsencode)


def layer_tar(root, epoch, owned):
    """The root as a tar stream. `owned` maps relative paths to (uid, gid)."""
    out = io.BytesIO()
    links = {}
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for rel in walk(root):
            path = os.path.join(root, rel)
            st = os.lstat(path)
            info = tarfile.TarInfo(rel)
            info.mode = stat.S_IMODE(st.st_mode)
            info.uid, info.gid = owned.get(rel, (0, 0))
            info.uname = info.gname = ""
            info.mtime = min(int(st.st_mtime), epoch)
            data = None
            if stat.S_ISDIR(st.st_mode):
                info.type = tarfile.DIRTYPE
            elif stat.S_ISLNK(st.st_mode):
                info.type = tarfile.SYMTYPE
                info.linkname = os.readlink(path)
            elif stat.S_ISREG(st.st_mode):
                key = (st.st_dev, st.st_ino)
                if st.st_nlink > 1 and key in links:
                    # The first name in byte order carries the data; the others
                    # link to it, whatever order the file system keeps them in.
                    info.type = tarfile.LNKTYPE
                    info.linkname = links[key]
                else:
                    links[key] = rel
                    info.type = tarfile.REGTYPE
                    info.size = st.st_size
                    with open(path, "rb") as f:
                        data = io.BytesIO(f.read())
            else:
                fail(f"{rel}: only folders, files and symbolic links belong in the image")
            tar.addfile(info, data)
    return out.getvalue()


def gzip_bytes(data):
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9, mtime=0) as gz:
        gz.write(data)
    return out.getvalue()


def archive(blobs, index, epoch):
    out = io.BytesIO()
    entries = {"oci-layout": canonical({"imageLayoutVersion": "1.0.0"}), "index.json": index}
    for digest, data in blobs.items():
        entries["blobs/sha256/" + digest.split(":", 1)[1]] = data
    folders = {"blobs", "blobs/sha256"}
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name in sorted(set(entries) | folders):
            info = tarfile.TarInfo(name)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mtime = epoch
            if name in folders:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            else:
                info.mode = 0o644
                info.size = len(entries[name])
                tar.addfile(info, io.BytesIO(entries[name]))
    return out.getvalue()


def image(args):
    root = args.root
    workdir_rel = args.workdir.strip("/")
    if not os.path.isdir(os.path.join(root, workdir_rel)):
        fail(f"the working folder {args.workdir} is missing from {root}")
    if not os.access(os.path.join(root, args.entrypoint.lstrip("/")), os.X_OK):
        fail(f"the entry point {args.entrypoint} is missing from {root}")
    created = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc)
    created = created.strftime("%Y-%m-%dT%H:%M:%SZ")

    tar = layer_tar(root, args.epoch, {workdir_rel: (args.user, args.user)})
    layer = gzip_bytes(tar)

    annotations = {
        "org.opencontainers.image.created": created,
        "org.opencontainers.image.version": args.version,
        "org.opencontainers.image.revision": args.revision,
        "org.opencontainers.image.source": args.source,
        "org.opencontainers.image.licenses": args.licenses,
    }
    if args.title:
        annotations["org.opencontainers.image.title"] = args.title
    if args.description:
        annotations["org.opencontainers.image.description"] = args.description
    # Labels too: they are what `podman inspect` and most registries show.
    labels = annotations

    config = canonical({
        "created": created,
        "architecture": "amd64",
        "os": "linux",
        "config": {
            "User": f"{args.user}:{args.user}",
            "Entrypoint": [args.entrypoint],
            "Env": args.env,
            "WorkingDir": args.workdir,
            "Labels": labels,
        },
        "rootfs": {"type": "layers", "diff_ids": [sha256(tar)]},
        "history": [{"created": created, "created_by": "scripts/build-image.sh"}],
    })
    manifest = canonical({
        "schemaVersion": 2,
        "mediaType": MANIFEST_TYPE,
        "config": {"mediaType": CONFIG_TYPE, "digest": sha256(config), "size": len(config)},
        "layers": [{"mediaType": LAYER_TYPE, "digest": sha256(layer), "size": len(layer)}],
        "annotations": labels,
    })
    digest = sha256(manifest)
    index = canonical({
        "schemaVersion": 2,
        "mediaType": INDEX_TYPE,
        "manifests": [{
            "mediaType": MANIFEST_TYPE,
            "digest": digest,
            "size": len(manifest),
            "platform": {"architecture": "amd64", "os": "linux"},
            "annotations": {"org.opencontainers.image.ref.name": f"{args.name}:{args.version}"},
        }],
    })
    blobs = {sha256(layer): layer, sha256(config): config, digest: manifest}
    data = archive(blobs, index, args.epoch)
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, args.out)
    print(digest)



def control_fields(deb):
    text = subprocess.run(["dpkg-deb", "-f", deb], check=True, capture_output=True,
                          text=True).stdout
    fields = {}
    for line in text.splitlines():
        if line and not line[0].isspace() and ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def spdx_id(name):
    return "SPDXRef-Package-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def sbom(args):
    """The SPDX 2.3 document of the image's package set: corvane, which the
    image is, and the Debian packages it contains, each with its .deb's hash."""
    created = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc)
    packages = []
    relationships = []
    rows = [line.split() for line in open(args.packages, encoding="utf-8") if line.strip()]
    for name, version, arch in sorted(rows):
        if name == "corvane":
            deb = args.deb
        else:
            deb = os.path.join(args.deb_dir, f"{name}_{version.replace(':', '%3a')}_{arch}.deb")
        fields = control_fields(deb)
        with open(deb, "rb") as f:
            checksum = hashlib.sha256(f.read()).hexdigest()
        source = fields.get("Source", name).split(" ")[0]
        quoted = urllib.parse.quote(version, safe="~.-_+")
        package = {
            "SPDXID": spdx_id(name),
            "name": name,
            "versionInfo": version,
            "packageFileName": os.path.basename(deb),
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": checksum}],
            "copyrightText": "NOASSERTION",
            "licenseConcluded": "NOASSERTION",
        }
        if name == "corvane":
            package.update({
                "supplier": f"Organization: {args.vendor}",
                "downloadLocation": "NOASSERTION",
                "licenseDeclared": "LicenseRef-corvane",
                "primaryPackagePurpose": "APPLICATION",
            })
        else:
            package.update({
                "supplier": "Organization: Debian",
                "downloadLocation": f"https://snapshot.debian.org/package/{source}/{quoted}/",
                "sourceInfo": f"Debian's source package {source}",
                "licenseDeclared": "NOASSERTION",
                "externalRefs": [{
                    "referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                    "referenceLocator":
                        f"pkg:deb/debian/{name}@{quoted}?arch={arch}&distro=debian-12"}],
                "primaryPackagePurpose": "LIBRARY" if name.startswith("lib") else "DATA",
            })
        packages.append(package)
    image_id = "SPDXRef-Image"
    relationships.append({"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                          "relatedSpdxElement": image_id})
    for package in packages:
        relationships.append({"spdxElementId": image_id, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": package["SPDXID"]})
    image = {
        "SPDXID": image_id,
        "name": "corvane image",
        "versionInfo": args.version,
        "supplier": f"Organization: {args.vendor}",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "CONTAINER",
    }
    name = f"corvane-{args.version}-oci"
    digest = hashlib.sha256(canonical(packages)).hexdigest()
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        # One document per package set: the namespace follows from its contents.
        "documentNamespace": "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, f"{name}/{digest}")),
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": [f"Organization: {args.vendor}", "Tool: corvane-oci_image.py"],
        },
        "hasExtractedLicensingInfos": [{
            "licenseId": "LicenseRef-corvane",
            "extractedText": "No licence has been published for corvane: all rights reserved.",
        }],
        "packages": [image] + packages,
        "relationships": relationships,
    }
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(json.dumps(document, indent=2, sort_keys=True, ensure_ascii=False) + "\n")
    os.chmod(args.out, 0o644)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("sbom")
    s.add_argument("--packages", required=True, help="lines of NAME VERSION ARCH")
    s.add_argument("--deb-dir", required=True)
    s.add_argument("--deb", required=True)
    s.add_argument("--version", required=True)
    s.add_argument("--vendor", required=True)
    s.add_argument("--epoch", type=int, required=True)
    s.add_argument("--out", required=True)
    i = sub.add_parser("image")
    i.add_argument("--root", required=True)
    i.add_argument("--out", required=True)
    i.add_argument("--name", required=True)
    i.add_argument("--version", required=True)
    i.add_argument("--revision", required=True)
    i.add_argument("--source", required=True)
    i.add_argument("--licenses", required=True)
    i.add_argument("--title", default="")
    i.add_argument("--description", default="")
    i.add_argument("--epoch", type=int, required=True)
    i.add_argument("--user", type=int, required=True)
    i.add_argument("--workdir", required=True)
    i.add_argument("--entrypoint", required=True)
    i.add_argument("--env", action="append", default=[])
    args = parser.parse_args()
    if args.command == "sbom":
        sbom(args)
    else:
        image(args)


if __name__ == "__main__":
    sys.exit(main())
