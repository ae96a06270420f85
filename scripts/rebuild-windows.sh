#!/usr/bin/env bash
# Builds corvane.exe and the release archive a second time, from a copy of this
# tree in another folder and without ccache, into build/windows-rebuild/ (run as
# root, after scripts/build-windows.sh --dist). The Windows test stage's
# windows_reproducible test compares both with build/windows' byte for byte.
#
#   bash scripts/rebuild-windows.sh
#
# Uses the OpenSSL and curl (and their Debian versions) of build/windows, as a
# pinned rebuild of a release does. The result is kept with a stamp of the
# tree's files and the build's settings; a later run with the same stamp does
# nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows-rebuild
cache=$root/build/windows/CMakeCache.txt

log() { echo "rebuild-windows: $*" >&2; }
[[ -f "$cache" ]] || {
  log "no $cache: run scripts/build-windows.sh --dist first"
  exit 1
}
setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
prefix=$(setting CORVANE_WINDOWS_PREFIX)
openssl_version=$(setting CORVANE_WINDOWS_OPENSSL_VERSION)
curl_version=$(setting CORVANE_WINDOWS_CURL_VERSION)
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

# The tree as the first build saw it: tracked and new (not ignored) files.
files=$(mktemp)
trap 'rm -f "$files"' EXIT
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [[ -f "$f" ]] && printf '%s\0' "$f"; done >"$files"
stamp=$( {
  xargs -0 sha256sum <"$files"
  echo "$prefix $openssl_version $curl_version $SOURCE_DATE_EPOCH"
} | sha256sum | cut -d' ' -f1)
if [[ -f "$out/stamp" && "$(cat "$out/stamp")" == "$stamp" ]]; then
  log "build/windows-rebuild is up to date"
  exit 0
fi

started=$SECONDS
work=$(mktemp -d /tmp/corvane-rebuild.XXXXXX)
trap 'rm -f "$files"; rm -rf "$work"' EXIT
copy=$work/another/folder/corvane
mkdir -p "$copy"
tar -cf - --null -T "$files" | tar -xf - -C "$copy"
rm -rf "$out"
mkdir -p "$out"
(
  cd "$copy"
  # No signing key: the archive compared is the unsigned one.
  unset CORVANE_SIGN_PKCS12 CORVANE_SIGN_PASSWORD_FILE CORVANE_SIGN_TIMESTAMP_URL
  export CCACHE_DISABLE=1
  cmake --preset windows -DCORVANE_CCACHE=OFF -DCORVANE_BUILD_TESTS=OFF \
    -DCORVANE_WINDOWS_PREFIX="$prefix" -DCORVANE_WINDOWS_OPENSSL_VERSION="$openssl_version" \
    -DCORVANE_WINDOWS_CURL_VERSION="$curl_version" >"$out/build.log" 2>&1
  cmake --build --preset windows -j "$(nproc)" --target dist >>"$out/build.log" 2>&1
) || {
  tail -n 40 "$out/build.log" >&2
  log "the second build failed; its log: $out/build.log"
  exit 1
}
cp "$copy/build/windows/src/corvane.exe" "$out/"
cp "$copy"/dist/*.zip "$out/"
echo "$stamp" >"$out/stamp"
log "built in $copy without ccache in $((SECONDS - started)) s"
