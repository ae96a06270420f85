#!/usr/bin/env bash
# Builds the container image dist/corvane-<version>-oci.tar (an OCI image
# layout in one tar file: `podman load -i`, `skopeo copy oci-archive:...`) from
# the Debian package (scripts/package-deb.sh) on a minimal Debian 12 root; run
# as root on Debian 12 from anywhere in the repository:
#
#   bash scripts/build-image.sh [--deb dist/corvane_<version>_amd64.deb]
#
# The root holds the package, the shared libraries its Depends name (with
# theirs, as apt resolves them from the configured sources, extracted by
# mmdebstrap), and the data of ca-certificates and tzdata: their install-time
# helpers (debconf, openssl, perl) are left out, and what their maintainer
# scripts would make (the CA bundle, /etc/localtime) is made here. No package
# manager, no shell. corvane is the entry point, running as user 10001 in
# /var/lib/corvane, the one folder it may write (mount the institution's
# folder there), with TZ=Asia/Seoul.
#
# The SPDX bill of materials of the package set is in the image
# (/usr/share/doc/corvane/image.spdx.json) and beside the archive
# (dist/corvane-<version>-oci.spdx.json). Two builds of one commit with the
# same package versions give the same bytes (see scripts/oci_image.py);
# SOURCE_DATE_EPOCH is the commit's time unless set; CORVANE_SOURCE_URL sets
# the source annotation (default: the origin remote's URL when it is a network
# address). Downloaded packages are kept in /var/cache/corvane-image/archives.
# Prints the archive's path and, on the next line, the image digest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

log() { echo "build-image: $*" >&2; }
fail() {
  log "$*"
  exit 1
}

deb=""
while (($#)); do
  case "$1" in
    --deb)
      deb=${2:?--deb needs a file}
      shift 2
      ;;
    *) fail "unknown argument $1" ;;
  esac
done

bash scripts/install-packages.sh mmdebstrap dpkg-dev python3 git >&2

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    fail "SOURCE_DATE_EPOCH is not set and $root is no git checkout"
fi
export SOURCE_DATE_EPOCH
if [[ -z "$deb" ]]; then
  deb=$(bash scripts/package-deb.sh) || fail "the Debian package could not be built"
fi
deb=$(realpath "$deb")
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
revision=$(git rev-parse HEAD)
source_url=${CORVANE_SOURCE_URL:-}
if [[ -z "$source_url" ]]; then
  source_url=$(git remote get-url origin 2>/dev/null || true)
  [[ "$source_url" == *://* ]] || source_url=NOASSERTION
fi
uid=10001
workdir=/var/lib/corvane

cache=/var/cache/corvane-image/archives
mkdir -p "$cache" dist build
work=$(mktemp -d "$root/build/image.XXXXXX")
trap 'rm -rf "$work"' EXIT
rootfs=$work/root

# The package's dependencies by name; apt takes their candidates and resolves
# their own, as it would on an installation of the package.
# ca-certificates and tzdata, which the package also names, are taken as data
# below: their own dependencies (openssl, debconf and perl) only serve their
# install scripts, which never run in the image.
mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' |
  sed -e 's/([^)]*)//g' -e 's/:any//' -e 's/[[:space:]]//g' | sed '/^$/d' |
  grep -vxE 'ca-certificates|tzdata' | sort -u)
((${#depends[@]})) || fail "$deb names no dependency"
# The configured binary sources (a deb-src-only file would only slow the update).
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [[ -f "$f" ]] && grep -Eq '^[[:space:]]*(deb[[:space:]]|Types:(.*[[:space:]])?deb([[:space:]]|$))' "$f"; then
    sources+=("$f")
  fi
done
((${#sources[@]})) || fail "no apt source of binary packages is configured"
# The host's release: the package's libraries are the ones it was built against.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")

# In the extract hook apt still sees mmdebstrap's lists: the package set is
# what it resolved for the extraction, and ca-certificates and tzdata come
# from the same lists, without their dependencies.
hook='set -e
cfg=$MMDEBSTRAP_APT_CONFIG
APT_CONFIG=$cfg apt-get -s -qq install --no-install-recommends '"${depends[*]}"' |
  sed -n "s/^Inst \([^ ]*\) (\([^ ]*\) .*\[\([^]]*\)\]).*/\1 \2 \3/p" >"$1/../packages"
cd "$1/var/cache/apt/archives"
for p in ca-certificates tzdata; do
  v=$(APT_CONFIG=$cfg apt-cache show --no-all-versions "$p" | sed -n "s/^Version: //p")
  a=$(APT_CONFIG=$cfg apt-cache show --no-all-versions "$p" | sed -n "s/^Architecture: //p")
  echo "$p $v $a" >>"$1/../packages"
  APT_CONFIG=$cfg apt-get download -qq "$p=$v" >&2
done'
log "extracting ${depends[*]} and their dependencies with mmdebstrap"
mmdebstrap --quiet --variant=extract --include="$(
  IFS=,
  echo "${depends[*]}"
)" \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
  --setup-hook="sync-in $cache/ /var/cache/apt/archives/" \
  --extract-hook="$hook" \
  --extract-hook="sync-out /var/cache/apt/archives/ $cache/" \
  "$suite" "$rootfs" "${sources[@]}" >&2
[[ -s "$work/packages" ]] || fail "apt named no package of the set"

# The archive file of each package of the set, as apt names it.
deb_of() { echo "$cache/${1}_${2//:/%3a}_${3}.deb"; }
while read -r name ver a; do
  [[ -f "$(deb_of "$name" "$ver" "$a")" ]] || fail "$(deb_of "$name" "$ver" "$a") is missing"
done <"$work/packages"
for p in ca-certificates tzdata; do
  read -r name ver a < <(grep "^$p " "$work/packages")
  dpkg-deb -x "$(deb_of "$name" "$ver" "$a")" "$rootfs"
done
dpkg-deb -x "$deb" "$rootfs"
echo "corvane $version $arch" >>"$work/packages"

# What mmdebstrap leaves for a package manager or a boot, what no run reads,
# and ca-certificates' shell script with its hook folder: gone. The copyright
# files under /usr/share/doc stay.
rm -rf "$rootfs"/{dev,etc/apt,etc/dpkg,etc/fstab,etc/hostname,etc/resolv.conf,var/cache,var/lib/apt,var/log,var/lib/dpkg} \
  "$rootfs"/usr/share/{man,info,locale,lintian,gdb,bug} "$rootfs"/usr/lib/systemd "$rootfs"/usr/lib/sysusers.d \
  "$rootfs"/usr/sbin/update-ca-certificates "$rootfs"/etc/ca-certificates
install -d -m 755 "$rootfs"/{dev,proc,sys,etc,var/lib/dpkg}
install -d -m 1777 "$rootfs/tmp"
install -d -m 700 "$rootfs$workdir"

# The dpkg database that scanners read (Trivy, Grype, Syft): each package's
# control fields as installed.
while read -r name ver a; do
  if [[ "$name" == corvane ]]; then f=$deb; else f=$(deb_of "$name" "$ver" "$a"); fi
  dpkg-deb -f "$f" | sed '/^Package:/a Status: install ok installed'
  echo
done < <(sort "$work/packages") >"$rootfs/var/lib/dpkg/status"
chmod 644 "$rootfs/var/lib/dpkg/status"

# What ca-certificates' postinst would make: the bundle that OpenSSL and curl
# read, every certificate of /usr/share/ca-certificates in name order.
install -d -m 755 "$rootfs/etc/ssl/certs"
(cd "$rootfs/usr/share/ca-certificates" && find . -name '*.crt' | LC_ALL=C sort | sed 's|^\./||') \
  >"$rootfs/etc/ca-certificates.conf"
while read -r crt; do
  cat "$rootfs/usr/share/ca-certificates/$crt"
done <"$rootfs/etc/ca-certificates.conf" >"$rootfs/etc/ssl/certs/ca-certificates.crt"
[[ -s "$rootfs/etc/ssl/certs/ca-certificates.crt" ]] || fail "the CA bundle is empty"
# and tzdata's: the institution's zone, for a run without TZ too.
[[ -f "$rootfs/usr/share/zoneinfo/Asia/Seoul" ]] || fail "tzdata has no Asia/Seoul"
ln -sfn /usr/share/zoneinfo/Asia/Seoul "$rootfs/etc/localtime"
echo Asia/Seoul >"$rootfs/etc/timezone"
printf 'root:x:0:0:root:/root:/nonexistent\ncorvane:x:%d:%d:corvane:%s:/nonexistent\n' \
  "$uid" "$uid" "$workdir" >"$rootfs/etc/passwd"
printf 'root:x:0:\ncorvane:x:%d:\n' "$uid" >"$rootfs/etc/group"
chmod 644 "$rootfs"/etc/{passwd,group,timezone,ca-certificates.conf} "$rootfs/etc/ssl/certs/ca-certificates.crt"

# shellcheck source=/dev/null
source build/release/release.env 2>/dev/null || CORVANE_DESCRIPTION=$(dpkg-deb -f "$deb" Description | head -n 1)
name=corvane-${version}-oci
python3 scripts/oci_image.py sbom --packages "$work/packages" --deb-dir "$cache" --deb "$deb" \
  --version "$version" --epoch "$SOURCE_DATE_EPOCH" --vendor "${CORVANE_VENDOR:-corvane}" \
  --out "$rootfs/usr/share/doc/corvane/image.spdx.json"
cp "$rootfs/usr/share/doc/corvane/image.spdx.json" "dist/$name.spdx.json"
digest=$(python3 scripts/oci_image.py image --root "$rootfs" --out "dist/$name.tar" \
  --name corvane --version "$version" --revision "$revision" --source "$source_url" \
  --licenses LicenseRef-corvane --title corvane --description "${CORVANE_DESCRIPTION}" \
  --epoch "$SOURCE_DATE_EPOCH" --user "$uid" --workdir "$workdir" --entrypoint /usr/bin/corvane \
  --env PATH=/usr/bin --env TZ=Asia/Seoul --env HOME="$workdir")
log "dist/$name.tar: $(wc -l <"$work/packages") packages, $(du -k "dist/$name.tar" | cut -f1) KiB, $digest"
echo "dist/$name.tar"
echo "$digest"
