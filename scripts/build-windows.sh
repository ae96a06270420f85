#!/usr/bin/env bash
# Cross-builds corvane.exe for Windows x86-64 on Debian 12 (run as root, from
# anywhere in the repository): one statically linked executable that needs no
# DLL beside it.
#
#   bash scripts/build-windows.sh [--tests] [--dist] [--libs-only]
#   bash scripts/build-windows.sh --versions | --served | --install-only [--tests]
#
#   --tests         also install Wine and build the Windows test programs
#   --dist          also write dist/corvane-<version>-windows-amd64.zip, its
#                   corvane.exe signed when CORVANE_SIGN_PKCS12 and
#                   CORVANE_SIGN_PASSWORD_FILE are set (see cmake/windows_dist.py)
#                   and the bill of materials beside it; its entries carry the
#                   time SOURCE_DATE_EPOCH (by default the commit's)
#   --libs-only     stop once OpenSSL and curl are in the cache
#   --versions      print the versions a build would use ("openssl <version>",
#                   "curl <version>") and stop
#   --served        print every version of the two the archive serves, newest
#                   first, and stop
#   --install-only  install the packages (with --tests the test stage's too)
#                   and the deb-src entries, refresh apt's lists, and stop
#
# Debian ships no MinGW build of OpenSSL 3 or libcurl, so both are built here
# from Debian's own bookworm source packages: fetched with `apt-get source`
# (apt checks every file against the archive's signed index) and unpacked with
# `dpkg-source -x`, so Debian's patches apply. The version of each is the
# newest one apt lists (`apt-cache showsrc`) whose files the archive serves:
# the exe carries its own TLS library, so it follows Debian's security updates.
# A listed version the archive does not serve (a security update whose files
# have not reached this network, say) is passed over with a warning.
# CORVANE_OPENSSL_VERSION and CORVANE_CURL_VERSION pin a version instead (to
# rebuild a release); a pinned version the archive does not serve is an error.
#
# The libraries are built once into a cache outside the source tree, keyed by
# the two versions and the build recipe, and later runs reuse it; the cache
# keeps only the build in use. zlib comes from Debian's libz-mingw-w64-dev and
# fmt (header-only) and GoogleTest from their Debian packages as they are.
set -euo pipefail

# Bump when the configure options of the libraries change, so that a cache
# built with the old ones is not reused.
LIBS_RECIPE=3

CACHE_ROOT=${CORVANE_WINDOWS_CACHE:-/var/cache/corvane-windows}
HOST=x86_64-w64-mingw32

cd "$(dirname "$0")/.."
root=$PWD

usage() {
  echo "usage: $0 [--tests] [--dist] [--libs-only] | --versions | --served | --install-only [--tests]" >&2
  exit 2
}
tests=0
dist=0
libs_only=0
mode=build
for arg in "$@"; do
  case "$arg" in
    --tests) tests=1 ;;
    --dist) dist=1 ;;
    --libs-only) libs_only=1 ;;
    --versions) mode=versions ;;
    --served) mode=served ;;
    --install-only) mode=install ;;
    *) usage ;;
  esac
done

jobs=$(nproc)
log() { echo "build-windows: $*" >&2; }
fail() {
  log "$*"
  exit 1
}

# --- packages -----------------------------------------------------------------

install_packages() {
  local packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev libfmt-dev googletest
    cmake ninja-build make perl patch xz-utils dpkg-dev ccache curl git
    python3 # writes the exe's load configuration entry after linking
    osslsigncode openssl # Authenticode signing of the release's exe
  )
  if ((tests)); then packages+=(wine64 python3 unzip); fi
  bash scripts/install-packages.sh "${packages[@]}"
}

# --- source packages ----------------------------------------------------------

# The source package's versions apt lists, newest first.
listed_versions() {
  local sorted=() v i placed next
  while read -r v; do
    next=()
    placed=0
    for i in "${sorted[@]}"; do
      if ((!placed)) && dpkg --compare-versions "$v" gt "$i"; then
        next+=("$v")
        placed=1
      fi
      next+=("$i")
    done
    if ((!placed)); then next+=("$v"); fi
    sorted=("${next[@]}")
  done < <(apt-cache showsrc --only-source "$1" 2>/dev/null |
    awk -v p="$1" '/^Package: / { ours = ($2 == p) } ours && /^Version: / { print $2 }' | sort -u)
  if ((${#sorted[@]})); then printf '%s\n' "${sorted[@]}"; fi
}

# Adds deb-src entries for the archives the machine already installs from, in
# a file of their own, unless apt already knows the source packages.
ensure_deb_src() {
  if [[ -n $(listed_versions openssl) && -n $(listed_versions curl) ]]; then
    return
  fi
  local deb822=/etc/apt/sources.list.d/debian.sources
  if [[ -f /etc/apt/sources.list.d/corvane-deb-src.sources ||
    -f /etc/apt/sources.list.d/corvane-deb-src.list ]]; then
    : # added by an earlier run; the lists only need fetching
  elif [[ -f "$deb822" ]]; then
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
    log "added deb-src entries"
  elif [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/corvane-deb-src.list
    log "added deb-src entries"
  else
    fail "no apt sources found to add deb-src entries for"
  fi
  refresh_lists now
  if [[ -z $(listed_versions openssl) || -z $(listed_versions curl) ]]; then
    fail "apt lists no source package of openssl and curl; see 'apt-cache showsrc openssl curl'"
  fi
}

# apt's lists are fetched again when this script's last refresh is over an
# hour old: a new security update is seen within the hour, and a run does not
# wait on the archive every time.
lists_stamp="${CACHE_ROOT}/.apt-lists-refreshed"
refresh_lists() {
  if [[ "${1:-}" != now && -n $(find "$lists_stamp" -mmin -60 2>/dev/null) ]]; then
    return
  fi
  log "updating apt's package lists"
  if apt-get update -qq >&2 </dev/null; then
    mkdir -p "$CACHE_ROOT"
    touch "$lists_stamp"
  else
    log "warning: apt-get update failed; the versions come from the lists as they are"
  fi
}

# curl asks through the proxy apt uses, if any.
eval "$(apt-config shell apt_http_proxy Acquire::http::Proxy apt_https_proxy Acquire::https::Proxy)"
if [[ -n "${apt_http_proxy:-}" ]]; then export http_proxy=$apt_http_proxy; fi
if [[ -n "${apt_https_proxy:-}" ]]; then export https_proxy=$apt_https_proxy; fi

# Whether the archive serves every file of a source package's version; when it
# does not, $why names the file and the answer. A HEAD request per file decides
# quickly; apt's own download into a temporary directory (which also checks
# the hashes) decides when HTTP gives no answer (another URI scheme, no curl, a
# network curl cannot reach).
served() {
  local pkg=$1 version=$2 listing answer=2
  why=""
  listing=$(apt-get source --print-uris -qq "${pkg}=${version}" 2>/dev/null </dev/null |
    sed -n "s/^'\([^']*\)' \([^ ]*\) .*/\1 \2/p") || true
  if [[ -z $listing ]]; then
    why="apt names no files for it"
    return 1
  fi
  if command -v curl >/dev/null; then
    head_check "$listing" || answer=$?
    if ((answer != 2)); then return "$answer"; fi
  fi
  local tmp status=0
  tmp=$(mktemp -d)
  # apt drops root for downloading; let its user write there.
  if id _apt >/dev/null 2>&1; then chown _apt "$tmp"; fi
  (cd "$tmp" && apt-get source -qq --download-only "${pkg}=${version}") >/dev/null 2>&1 </dev/null ||
    status=$?
  rm -rf "$tmp"
  if ((status != 0)); then
    why="apt-get source --download-only failed"
    return 1
  fi
}

# HEAD requests for "<URI> <file>" lines: 0 when every file is there, 1 when
# the archive answers that one is not (a 4xx status), 2 when it gives no answer.
head_check() {
  local uri name code
  while read -r uri name; do
    case "$uri" in http://* | https://*) ;; *) return 2 ;; esac
    code=$(curl -sIL --max-time 20 -o /dev/null -w '%{http_code}' "$uri" 2>/dev/null) || return 2
    case "$code" in
      2??) ;;
      4??)
        why="${name}: HTTP ${code}"
        return 1
        ;;
      *) return 2 ;;
    esac
  done <<<"$1"
}

# Versions passed over after apt failed to fetch them for a build.
passed_over=()

# The version of a source package to build: the pinned one (an error when the
# archive does not serve it) or the newest listed one that it serves.
resolve() {
  local pkg=$1 pin_var=$2 v
  local pin=${!pin_var:-}
  if [[ -n $pin ]]; then
    if [[ $'\n'"$(listed_versions "$pkg")"$'\n' != *$'\n'"${pin}"$'\n'* ]]; then
      why="apt does not list it"
    elif served "$pkg" "$pin"; then
      echo "$pin"
      return
    fi
    fail "${pin_var}=${pin}: the archive does not serve ${pkg} ${pin} (${why});" \
      "'bash scripts/build-windows.sh --served' lists the versions it serves"
  fi
  while read -r v; do
    if [[ " ${passed_over[*]} " == *" ${pkg}=${v} "* ]]; then continue; fi
    if served "$pkg" "$v"; then
      echo "$v"
      return
    fi
    log "warning: passing over ${pkg} ${v}, which apt lists but the archive does not serve" \
      "(${why}); the build lacks what that version fixes"
  done < <(listed_versions "$pkg")
  fail "the archive serves no version of ${pkg} that apt lists; see 'apt-cache showsrc ${pkg}'"
}

resolve_versions() {
  openssl_version=$(resolve openssl CORVANE_OPENSSL_VERSION)
  curl_version=$(resolve curl CORVANE_CURL_VERSION)
  PREFIX="${CACHE_ROOT}/openssl-${openssl_version}-curl-${curl_version}-r${LIBS_RECIPE}"
}

# Fetches and unpacks both source packages into the current directory. When
# apt cannot fetch a version the checks above found served, that version is
# passed over (status 3, the version in ./passed-over) or, pinned, fails the
# build. Runs in a subshell whose status is tested, where set -e does not
# apply: every step checks its own.
fetch_sources() {
  # apt drops root for downloading; let its user write here.
  if id _apt >/dev/null 2>&1; then chown _apt "$PWD"; fi
  local pkg version pin_var
  for pkg in openssl curl; do
    version=${pkg}_version
    version=${!version}
    if ! apt-get source -qq --download-only "${pkg}=${version}" </dev/null; then
      pin_var=CORVANE_${pkg^^}_VERSION
      if [[ -n "${!pin_var:-}" ]]; then
        fail "${pin_var}=${version}: apt could not fetch ${pkg} ${version}"
      fi
      log "warning: passing over ${pkg} ${version}, which apt could not fetch;" \
        "the build lacks what that version fixes"
      echo "${pkg}=${version}" >passed-over
      return 3
    fi
  done
  # apt has checked every file against the archive's signed index; without
  # debian-keyring dpkg-source can only warn that it cannot check the .dsc again.
  step openssl-unpack dpkg-source -x "openssl_${openssl_version#*:}.dsc" openssl
  step curl-unpack dpkg-source -x "curl_${curl_version#*:}.dsc" curl
  # Debian's series ends with the patches that turn the tree into the GnuTLS
  # and then the NSS flavour; the OpenSSL flavour is the tree without them.
  (cd curl && patch -R -p1 -s <debian/patches/99_nss.patch &&
    patch -R -p1 -s <debian/patches/90_gnutls.patch) || fail "reversing curl's GnuTLS and NSS patches failed"
}

# Runs a build step with its output in a log file, shown when the step fails.
step() {
  local name=$1 started=$SECONDS
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    log "$name failed; the whole log is $work/$name.log"
    keep_work=1
    exit 1
  fi
  log "$name: $((SECONDS - started)) s"
}

# The time a library build records (OpenSSL's "built on" line, which ends up
# in the exe) is its source package's, as in Debian's own builds: two
# machines that build one version get the same bytes.
source_date() {
  dpkg-parsechangelog -l debian/changelog -STimestamp || fail "no date in $PWD/debian/changelog"
}

build_openssl() {
  cd "$work/openssl"
  local date
  date=$(source_date)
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
  step openssl-build env SOURCE_DATE_EPOCH="$date" make -j"$jobs" build_libs \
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

# --- the library cache ----------------------------------------------------------

# Every run holds a shared lock on the cache directory it uses, until it ends,
# so that another run's clean-up leaves that directory alone. False when the
# directory holds no complete build.
use_cache() {
  [[ -f "$PREFIX/.complete" ]] || return 1
  exec 8<"$PREFIX" || return 1
  flock -s 8
  [[ -f "$PREFIX/.complete" ]]
}

# A stopped build leaves neither its work directory nor a half installed
# prefix behind; a failed step keeps the work directory for its logs (the next
# build removes it).
work=""
keep_work=0
building=0
cleanup() {
  if [[ -n "$work" ]] && ((!keep_work)); then rm -rf "$work"; fi
  if ((building)); then rm -rf "$PREFIX"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Builds both libraries into $PREFIX from the sources fetched into $work.
build_libraries() {
  local started=$SECONDS
  building=1
  build_openssl
  build_curl
  touch "$PREFIX/.complete"
  building=0
  cd "$root"
  rm -rf "$work"
  work=""
  log "libraries built in $((SECONDS - started)) s"
}

# Removes the cache directories of other versions or recipes (named as this
# script names them) that no run is using, and stopped runs' work directories.
# Needs the cache's lock; when another run holds it (building), the next run
# cleans up instead.
remove_other_caches() {
  exec 9>"$CACHE_ROOT/.lock"
  flock -n 9 || return 0
  local dir
  for dir in "$CACHE_ROOT"/openssl-*-curl-*-r* "$CACHE_ROOT"/work.*; do
    [[ -d "$dir" && "$dir" != "$PREFIX" ]] || continue
    if flock -xn "$dir" rm -rf "$dir"; then log "removed ${dir}"; fi
  done
  exec 9>&-
}

# --- main -----------------------------------------------------------------------

# The versions come first, so that a pin the archive does not serve fails at once.
ensure_deb_src
refresh_lists
case $mode in
  install)
    install_packages
    exit 0
    ;;
  served)
    for pkg in openssl curl; do
      while read -r v; do
        if served "$pkg" "$v"; then echo "$pkg $v"; fi
      done < <(listed_versions "$pkg")
    done
    exit 0
    ;;
esac

resolve_versions
if [[ $mode == versions ]]; then
  printf 'openssl %s\ncurl %s\n' "$openssl_version" "$curl_version"
  exit 0
fi
install_packages

while ! use_cache; do
  mkdir -p "$CACHE_ROOT"
  exec 9>"$CACHE_ROOT/.lock"
  flock 9
  if use_cache; then break; fi
  # Only a run holding the lock builds, so any work directory is a stopped one's.
  rm -rf "$CACHE_ROOT"/work.* "$PREFIX"
  work=$(mktemp -d "${CACHE_ROOT}/work.XXXXXX")
  log "building OpenSSL ${openssl_version} and curl ${curl_version} into ${PREFIX}"
  status=0
  (cd "$work" && fetch_sources) || status=$?
  if ((status == 3)); then
    passed_over+=("$(cat "$work/passed-over")")
    rm -rf "$work"
    work=""
    resolve_versions
    continue
  fi
  if ((status != 0)); then
    keep_work=1
    exit "$status"
  fi
  build_libraries
done
chosen() {
  local pin_var=$2
  if [[ -n "${!pin_var:-}" ]]; then echo "$1 (pinned)"; else echo "$1 (the newest served)"; fi
}
log "OpenSSL $(chosen "$openssl_version" CORVANE_OPENSSL_VERSION) and" \
  "curl $(chosen "$curl_version" CORVANE_CURL_VERSION), from ${PREFIX}"
remove_other_caches
if ((libs_only)); then
  echo "$PREFIX"
  exit 0
fi

# --- corvane ------------------------------------------------------------------

# The archive's times (and any the compilers would write) are the commit's, so
# that every build of a commit gives the same bytes.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    fail "SOURCE_DATE_EPOCH is not set and $root is no git checkout"
fi
export SOURCE_DATE_EPOCH

# The tests are switched on whatever an earlier configure left in the cache.
configure=(-DCORVANE_WINDOWS_PREFIX="$PREFIX"
  -DCORVANE_WINDOWS_OPENSSL_VERSION="$openssl_version"
  -DCORVANE_WINDOWS_CURL_VERSION="$curl_version")
if ((tests)); then configure+=(-DCORVANE_BUILD_TESTS=ON); fi
cmake --preset windows "${configure[@]}" >/dev/null
if ((tests)); then
  cmake --build --preset windows -j "$jobs"
else
  cmake --build --preset windows -j "$jobs" --target corvane
fi
if ((dist)); then
  cmake --build --preset windows --target dist
fi
log "build/windows/src/corvane.exe"
