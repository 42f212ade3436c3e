#!/usr/bin/env bash
# Checks that the release is reproducible: builds the 32-bit zip and the
# Debian packages a second time, from clean, from a copy of this tree's
# files in another folder (PACKAGE_BUILD/rebuild/src, default
# build-package), and compares their checksums with DIST's SHA256SUMS.
# The rebuild runs scripts/package.sh --rebuild with this run's
# SOURCE_DATE_EPOCH and compiler cache; it prints the time it took.
#
# Usage: scripts/check-rebuild.sh DIST VERSION
# Exits 1 when a checksum differs, listing what differs in the archive.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 DIST VERSION" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
dist=$(cd "$1" && pwd)
version=$2
top=$(mkdir -p "${PACKAGE_BUILD:-build-package}" &&
      cd "${PACKAGE_BUILD:-build-package}" && pwd)/rebuild
: "${SOURCE_DATE_EPOCH:?as the first build had it}"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "== rebuild from clean in $top/src"
start=$(date +%s)
rm -rf "$top"
mkdir -p "$top/src"
# The tree's files as they are now, committed or not; ignored ones (the
# build folders) left out.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
  done |
  tar --null -T - -cf - | tar -xf - -C "$top/src"
if ! (cd "$top/src" &&
      PACKAGE_BUILD=build-package WIN32_BUILD=build-win32 \
      WIN64_BUILD=build-win64 scripts/package.sh --rebuild) \
      >"$top/build.log" 2>&1; then
  tail -n 40 "$top/build.log" >&2
  fail "the rebuild failed (log: $top/build.log)"
fi
seconds=$(($(date +%s) - start))

arch=$(dpkg --print-architecture)
differ=0
for file in "tcpmsg-$version-win32.zip" "tcpmsg_${version}_$arch.deb" \
            "tcpmsg-dev_${version}_$arch.deb"; do
  first=$(awk -v f="$file" '$2 == f { print $1 }' "$dist/SHA256SUMS")
  second=$(sha256sum "$top/src/dist/$file" | awk '{ print $1 }')
  [ -n "$first" ] || fail "$file is not in $dist/SHA256SUMS"
  if [ "$first" = "$second" ]; then
    echo "$file: $second, the same"
    continue
  fi
  differ=1
  echo "FAIL: $file differs: $first, rebuilt $second" >&2
  case $file in
    *.zip) list() { unzip -Z -l "$1" | sed 1d; } ;;
    *.deb) list() { dpkg-deb -I "$1"; dpkg-deb -c "$1"; } ;;
  esac
  diff <(list "$dist/$file") <(list "$top/src/dist/$file") >&2 || true
done
[ "$differ" -eq 0 ] || fail "the rebuild gave other bytes"
echo "rebuild: same checksums; the stage took ${seconds} s"
