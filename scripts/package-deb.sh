#!/usr/bin/env bash
# Builds the Debian package dist/corvane_<version>_amd64.deb from the release
# build (run on Debian 12 as root, from anywhere in the repository):
#
#   bash scripts/package-deb.sh
#
# The package holds /usr/bin/corvane; under /usr/share/doc/corvane/ the README,
# the pages of docs/, the result document's schema and the typed bindings (with
# the copyright file in Debian's machine-readable format and a changelog); the
# man page corvane(1), written by scdoc from docs/corvane.1.scd; a sysusers.d entry for the system user corvane, and the units
# corvane@.service and corvane@.timer (packaging/debian/), one instance per
# institution, and /etc/logrotate.d/corvane (a conffile) for their logs. The
# binary is built with Debian's build flags (dpkg-buildflags: fortify, stack
# protector, format security, RELRO, BIND_NOW), as every Debian package is. Its
# dependencies are the shared libraries the binary links, as dpkg-shlibdeps
# names them, the trusted roots libcurl reads (ca-certificates, which libcurl
# only recommends) and the zone data the timer's calendar names (tzdata).
# lintian checks the package when it is installed (scripts/install-deps.sh
# --tests installs it); an error or a hardening tag fails the script.
# Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

log() { echo "package-deb: $*" >&2; }
fail() {
  log "$*"
  exit 1
}

bash scripts/install-packages.sh dpkg-dev binutils python3 git scdoc >&2

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    fail "SOURCE_DATE_EPOCH is not set and $root is no git checkout"
fi
export SOURCE_DATE_EPOCH

# Debian's flags for the package's build. CMake takes no CPPFLAGS: the
# preprocessor's (_FORTIFY_SOURCE) join the compiler's. Given on every
# configure, not only the first, so that a release folder configured before
# still builds the package with them.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake --preset release -DCMAKE_C_FLAGS="${CPPFLAGS} ${CFLAGS}" \
  -DCMAKE_CXX_FLAGS="${CPPFLAGS} ${CXXFLAGS}" -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS}" >/dev/null
cmake --build --preset release -j "$(nproc)" --target corvane >&2
build=$root/build/release
# CORVANE_VERSION, CORVANE_VENDOR, CORVANE_MAINTAINER, CORVANE_COPYRIGHT,
# CORVANE_DESCRIPTION
# shellcheck source=/dev/null
source "$build/release.env"
maintainer=$CORVANE_MAINTAINER
arch=$(dpkg --print-architecture)
package=corvane_${CORVANE_VERSION}_${arch}.deb

stage=$build/deb
rm -rf "$stage"
pkg=$stage/root
doc=$pkg/usr/share/doc/corvane
install -d -m 755 "$pkg/DEBIAN" "$pkg/usr/bin" "$doc/examples" "$pkg/usr/share/man/man1" \
  "$pkg/usr/lib/systemd/system" "$pkg/usr/lib/sysusers.d" "$pkg/etc/logrotate.d"

# The binary, stripped as Debian's packaging tools strip it.
install -m 755 "$build/src/corvane" "$pkg/usr/bin/corvane"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$pkg/usr/bin/corvane"

install -m 644 README.md docs/result.schema.json "$doc/"
install -d -m 755 "$doc/docs" "$doc/bindings/csharp" "$doc/bindings/python" "$doc/bindings/typescript"
install -m 644 docs/*.md "$doc/docs/"
# The README's and the pages' links to the schema and the bindings resolve here too.
ln -s ../result.schema.json "$doc/docs/result.schema.json"
install -m 644 bindings/csharp/CorvaneResult.cs bindings/csharp/Runner.cs "$doc/bindings/csharp/"
install -m 644 bindings/python/corvane_result.py bindings/python/corvane_runner.py "$doc/bindings/python/"
install -m 644 bindings/typescript/corvane-result.ts bindings/typescript/runner.ts \
  "$doc/bindings/typescript/"
sed -e "s|@MAINTAINER@|${maintainer}|" -e "s|@COPYRIGHT@|${CORVANE_COPYRIGHT#Copyright (C) }|" \
  -e "s|@VENDOR@|${CORVANE_VENDOR}|" packaging/debian/copyright.in >"$doc/copyright"
chmod 644 "$doc/copyright"
date_rfc2822=$(date -u -R -d "@${SOURCE_DATE_EPOCH}")
cat >"$stage/changelog" <<EOF
corvane (${CORVANE_VERSION}) unstable; urgency=medium

  * Release ${CORVANE_VERSION}, commit $(git rev-parse --short=12 HEAD).

 -- ${maintainer}  ${date_rfc2822}
EOF
gzip -9n -c "$stage/changelog" >"$doc/changelog.gz"
install -m 644 packaging/debian/institution.conf.example "$doc/examples/12345678901.conf"

# scdoc dates the page from SOURCE_DATE_EPOCH; the footer names the version.
sed "1s/\"corvane\"/\"corvane ${CORVANE_VERSION}\"/" docs/corvane.1.scd | scdoc >"$stage/corvane.1"
gzip -9n -c "$stage/corvane.1" >"$pkg/usr/share/man/man1/corvane.1.gz"
chmod 644 "$pkg/usr/share/man/man1/corvane.1.gz" "$doc/changelog.gz"

install -m 644 packaging/debian/corvane@.service packaging/debian/corvane@.timer \
  "$pkg/usr/lib/systemd/system/"
install -m 644 packaging/debian/corvane.sysusers "$pkg/usr/lib/sysusers.d/corvane.conf"
install -m 755 packaging/debian/postinst packaging/debian/prerm packaging/debian/postrm \
  "$pkg/DEBIAN/"
# The log retention is the administrator's to change: a conffile, which an
# upgrade does not overwrite once edited and a purge removes.
install -m 644 packaging/debian/corvane.logrotate "$pkg/etc/logrotate.d/corvane"
printf '/etc/logrotate.d/corvane\n' >"$pkg/DEBIAN/conffiles"

# The shared libraries the binary links, as the packages that provide them.
mkdir -p "$stage/shlibs/debian"
printf 'Source: corvane\n\nPackage: corvane\nArchitecture: any\n' >"$stage/shlibs/debian/control"
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O "-e$pkg/usr/bin/corvane" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[[ -n "$depends" ]] || fail "dpkg-shlibdeps named no dependency of $pkg/usr/bin/corvane"

installed_size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
cat >"$pkg/DEBIAN/control" <<EOF
Package: corvane
Version: ${CORVANE_VERSION}
Architecture: ${arch}
Maintainer: ${maintainer}
Installed-Size: ${installed_size}
Depends: ${depends}, ca-certificates, tzdata
Recommends: logrotate
Section: net
Priority: optional
Description: ${CORVANE_DESCRIPTION}
 corvane logs into the national long-term-care provider portal with an
 institution's NPKI certificate, calls the portal's data endpoints and prints
 one JSON document. The units corvane@.service and corvane@.timer run it for
 one institution per instance, every night.
EOF
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
chmod 644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums" "$pkg/DEBIAN/conffiles"

mkdir -p dist
dpkg-deb --root-owner-group -Zxz --build "$pkg" "dist/$package" >&2

if command -v lintian >/dev/null; then
  lintian_out=$(lintian --fail-on error "dist/$package" 2>&1) || {
    printf '%s\n' "$lintian_out" >&2
    fail "lintian reports errors in dist/$package"
  }
  if [[ -n "$lintian_out" ]]; then printf '%s\n' "$lintian_out" >&2; fi
  if grep -q 'hardening-' <<<"$lintian_out"; then
    fail "lintian reports the binary unhardened in dist/$package"
  fi
else
  log "lintian is not installed: the package is unchecked (scripts/install-deps.sh --tests installs it)"
fi
echo "dist/$package"
