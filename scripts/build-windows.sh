#!/usr/bin/env bash
# Cross-builds corvane.exe for Windows x86-64 on Debian 12 (run as root, from
# anywhere in the repository): one statically linked executable that needs no
# DLL beside it.
#
#   bash scripts/build-windows.sh [--tests] [--dist] [--libs-only]
#
#   --tests      also install Wine and build the Windows test programs
#   --dist       also write dist/corvane-<version>-windows-amd64.zip
#   --libs-only  stop once OpenSSL and curl are in the cache
#
# Debian ships no MinGW build of OpenSSL 3 or libcurl, so both are built here
# from Debian's own bookworm source packages, at the versions pinned below:
# fetched with `apt-get source` (apt checks every file against the archive's
# signed index) and unpacked with `dpkg-source -x`, so Debian's patches apply.
# They are built once into a cache outside the source tree, keyed by the pins,
# and later runs reuse it. zlib comes from Debian's libz-mingw-w64-dev and fmt
# (header-only) and GoogleTest from their Debian packages as they are.
#
# Moving a pin: `apt-cache showsrc openssl curl | grep -E '^(Package|Version)'`
# lists the versions the archive knows; `apt-get source --print-uris
# openssl=<version>` shows where they come from (the archive must serve the
# .dsc and every file it names). Set the new version below; the next run builds
# it into a new cache directory.
set -euo pipefail

OPENSSL_PIN=3.0.20-1~deb12u2
CURL_PIN=7.88.1-10+deb12u15
# Bump when the configure options of the libraries change, so that a cache
# built with the old ones is not reused.
LIBS_RECIPE=2

CACHE_ROOT=${CORVANE_WINDOWS_CACHE:-/var/cache/corvane-windows}
PREFIX="${CACHE_ROOT}/openssl-${OPENSSL_PIN}-curl-${CURL_PIN}-r${LIBS_RECIPE}"
HOST=x86_64-w64-mingw32

cd "$(dirname "$0")/.."
root=$PWD

tests=0
dist=0
libs_only=0
for arg in "$@"; do
  case "$arg" in
    --tests) tests=1 ;;
    --dist) dist=1 ;;
    --libs-only) libs_only=1 ;;
    *)
      echo "usage: $0 [--tests] [--dist] [--libs-only]" >&2
      exit 2
      ;;
  esac
done

jobs=$(nproc)
log() { echo "build-windows: $*" >&2; }

# --- packages -----------------------------------------------------------------

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev libfmt-dev googletest
  cmake ninja-build make perl patch xz-utils dpkg-dev ccache
  python3 # writes the exe's load configuration entry after linking
)
if ((tests)); then packages+=(wine64 python3 unzip); fi
bash scripts/install-packages.sh "${packages[@]}"

# --- source packages ----------------------------------------------------------

# Adds deb-src entries for the archives the machine already installs from, in
# a file of their own, unless apt already knows the pinned sources.
ensure_deb_src() {
  if apt-get source --print-uris "openssl=${OPENSSL_PIN}" "curl=${CURL_PIN}" >/dev/null 2>&1; then
    return
  fi
  local deb822=/etc/apt/sources.list.d/debian.sources
  if [[ -f "$deb822" ]]; then
    # Every stanza that installs binaries ("Types: deb"), again for sources.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*(^| )deb( |\n|$)/ {
           out = ""
           n = split($0, lines, "\n")
           for (i = 1; i <= n; i++) {
             if (lines[i] ~ /^#/) continue
             if (lines[i] ~ /^Types:/) lines[i] = "Types: deb-src"
             out = out lines[i] "\n"
           }
           printf "%s\n", out
         }' "$deb822" >/etc/apt/sources.list.d/corvane-deb-src.sources
  elif [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/corvane-deb-src.list
  else
    log "no apt sources found to add deb-src entries for"
    exit 1
  fi
  log "added deb-src entries; updating the package lists"
  apt-get update -qq
}

# Fetches and unpacks both pinned source packages into the current directory.
fetch_sources() {
  ensure_deb_src
  # apt drops root for downloading; let its user write here.
  if id _apt >/dev/null 2>&1; then chown _apt "$PWD"; fi
  if ! apt-get source -qq --download-only "openssl=${OPENSSL_PIN}" "curl=${CURL_PIN}"; then
    log "the archive does not serve openssl=${OPENSSL_PIN} and curl=${CURL_PIN} whole;"
    log "see 'apt-cache showsrc openssl curl' and move the pins at the top of $0"
    exit 1
  fi
  # apt has checked every file against the archive's signed index; without
  # debian-keyring dpkg-source can only warn that it cannot check the .dsc again.
  step openssl-unpack dpkg-source -x "openssl_${OPENSSL_PIN#*:}.dsc" openssl
  step curl-unpack dpkg-source -x "curl_${CURL_PIN#*:}.dsc" curl
  # Debian's series ends with the patches that turn the tree into the GnuTLS
  # and then the NSS flavour; the OpenSSL flavour is the tree without them.
  (cd curl && patch -R -p1 -s <debian/patches/99_nss.patch && patch -R -p1 -s <debian/patches/90_gnutls.patch)
}

# Runs a build step with its output in a log file, shown when the step fails.
step() {
  local name=$1 started=$SECONDS
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    log "$name failed; the whole log is $work/$name.log"
    exit 1
  fi
  log "$name: $((SECONDS - started)) s"
}

build_openssl() {
  cd "$work/openssl"
  # no-module puts the legacy provider (SEED) inside libcrypto, so key loading
  # needs no file beside the exe; no-dso keeps libcrypto from loading any DLL.
  step openssl-configure env CC=gcc-posix ./Configure mingw64 --cross-compile-prefix="${HOST}-" \
    no-shared no-module no-dso no-tests --prefix="$PREFIX" --libdir=lib
  # The directories compiled into libcrypto are Windows paths, not this
  # machine's: on Windows "/var/cache/..." would name a folder on the current
  # drive that any user may create, and OpenSSL reads its configuration file
  # and default trusted roots from OPENSSLDIR. These are the administrators'
  # folders the usual Windows builds of OpenSSL use. (Configure takes a
  # "C:/..." as relative and puts the prefix before it, so they are set here.)
  step openssl-build make -j"$jobs" build_libs \
    "OPENSSLDIR=C:/Program Files/Common Files/SSL" \
    "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3" \
    "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules"
  step openssl-install make install_dev
  install -D -m 644 LICENSE.txt "$PREFIX/share/licenses/OpenSSL/LICENSE.txt"
  install -D -m 644 debian/copyright "$PREFIX/share/licenses/OpenSSL/debian-copyright"
}

build_curl() {
  cd "$work/curl"
  # HTTP and HTTPS only: every other protocol and optional library is off.
  step curl-configure ./configure --host="$HOST" CC="${HOST}-gcc-posix" \
    --prefix="$PREFIX" --disable-shared --enable-static \
    --with-openssl="$PREFIX" --with-zlib="/usr/${HOST}" \
    --without-ca-bundle --without-ca-path --without-ca-fallback \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp \
    --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
    --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual \
    --disable-ntlm-wb --disable-pthreads --disable-dependency-tracking \
    --without-libpsl --without-libidn2 --without-winidn --without-brotli --without-zstd \
    --without-nghttp2 --without-ngtcp2 --without-nghttp3 --without-quiche --without-msh3 \
    --without-libssh2 --without-libssh --without-wolfssh --without-librtmp \
    --without-libgsasl --without-hyper --without-gssapi \
    LIBS="-lcrypt32 -lws2_32 -lbcrypt"
  step curl-build make -j"$jobs" -C lib
  step curl-install sh -c 'make -C lib install && make -C include install && make install-pkgconfigDATA'
  install -D -m 644 COPYING "$PREFIX/share/licenses/curl/COPYING"
  install -D -m 644 debian/copyright "$PREFIX/share/licenses/curl/debian-copyright"
}

build_libraries() {
  mkdir -p "$CACHE_ROOT"
  exec 9>"$CACHE_ROOT/.lock"
  flock 9
  if [[ -f "$PREFIX/.complete" ]]; then return; fi
  rm -rf "$PREFIX"
  work=$(mktemp -d "${CACHE_ROOT}/work.XXXXXX")
  local started=$SECONDS
  log "building OpenSSL ${OPENSSL_PIN} and curl ${CURL_PIN} into $PREFIX"
  (cd "$work" && fetch_sources)
  build_openssl
  build_curl
  touch "$PREFIX/.complete"
  cd "$root"
  rm -rf "$work"
  log "libraries built in $((SECONDS - started)) s"
  exec 9>&-
}

if [[ ! -f "$PREFIX/.complete" ]]; then
  build_libraries
fi
if ((libs_only)); then
  echo "$PREFIX"
  exit 0
fi

# --- corvane ------------------------------------------------------------------

cmake --preset windows -DCORVANE_WINDOWS_PREFIX="$PREFIX" >/dev/null
if ((tests)); then
  cmake --build --preset windows -j "$jobs"
else
  cmake --build --preset windows -j "$jobs" --target corvane
fi
if ((dist)); then
  cmake --build --preset windows --target dist
fi
log "build/windows/src/corvane.exe"
