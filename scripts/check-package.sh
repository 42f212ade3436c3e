#!/usr/bin/env bash
# Checks a release as a user receives it, from the files in DIST only:
#   - SHA256SUMS matches every package;
#   - each zip holds exactly the expected files, in one folder named after
#     it; its DLLs' export and import tables are the contracted ones and
#     every Windows file carries the version resource;
#   - the two .debs (tcpmsg, tcpmsg-dev) hold exactly the expected files,
#     dependencies and changelog; unpacked into a scratch root with dpkg -x,
#     tcpmsg-host runs --demo --count 3 with the driver from that root
#     (lib/<arch>/tcpmsg/), found by itself (no --driver, no
#     LD_LIBRARY_PATH); lintian finds no errors in them;
#   - the zips' texts are CR LF, README.txt is README.md, LICENSE.txt is
#     LICENSE; the .deb's copyright file gives tcpmsg's licence;
#   - the 64-bit zip's tcpmsg-host.exe runs --demo --count 3 under Wine, and
#     both tools' --version there name the release version.
#
# Usage: scripts/check-package.sh DIST VERSION
# Scratch files and the Wine prefix go to PACKAGE_BUILD (default
# build-package). Exits 1 at the first failed check, naming it.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 DIST VERSION" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
dist=$(cd "$1" && pwd)
version=$2
scratch=$(mkdir -p "${PACKAGE_BUILD:-build-package}" &&
          cd "${PACKAGE_BUILD:-build-package}" && pwd)/check
rm -rf "$scratch"
mkdir -p "$scratch"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_list WHAT WANT GOT: two newline-separated lists, compared sorted.
expect_list() {
  local diff
  if ! diff=$(diff <(LC_ALL=C sort <<<"$2") <(LC_ALL=C sort <<<"$3")); then
    fail "$1 differs (< expected, > found):"$'\n'"$diff"
  fi
}

# Runs a host command with a bound; its output goes to $scratch/run.out.
# The demo must end by itself after its count, with the driver's version
# and three messages shown.
expect_demo() {
  local what=$1
  shift
  if ! timeout 300 "$@" >"$scratch/run.out" 2>&1; then
    cat "$scratch/run.out" >&2
    fail "$what did not finish --demo --count 3"
  fi
  tr -d '\r' <"$scratch/run.out" >"$scratch/run.txt"
  grep -q "version 1.01$" "$scratch/run.txt" ||
    fail "$what: no driver version line"$'\n'"$(cat "$scratch/run.txt")"
  grep -q ": 3 messages, " "$scratch/run.txt" ||
    fail "$what: no summary of 3 messages"$'\n'"$(cat "$scratch/run.txt")"
}

echo "== checksums"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS"
expect_list "SHA256SUMS entries" \
  "$(cd "$dist" && ls -- *.zip *.deb)" "$(awk '{ print $2 }' "$dist/SHA256SUMS")"

echo "== Windows zips"
zip_texts="CHANGELOG.txt
INSTALL.txt
LICENSE.txt
README.md
README.txt
THIRD-PARTY-NOTICES.txt"
zip_files="$zip_texts
include/tcpmsg/udrv.h
include/tcpmsg/vexlink.h
tcpmsg-host.exe
tcpmsg-station.exe
tcpmsg.dll
vexlink.dll"
for bits in 32 64; do
  name=tcpmsg-$version-win$bits
  zip=$dist/$name.zip
  [ -f "$zip" ] || fail "$zip missing"
  expect_list "$name.zip" "$(sed "s|^|$name/|" <<<"$zip_files")" \
    "$(unzip -Z1 "$zip" | grep -v '/$')"
  unzip -q "$zip" -d "$scratch"
  dir=$scratch/$name
  objdump=i686-w64-mingw32-objdump
  [ "$bits" -eq 64 ] && objdump=x86_64-w64-mingw32-objdump
  # The texts in CR LF, the licence and README as in the source.
  for text in $zip_texts; do
    if grep -q -v $'\r$' "$dir/$text"; then
      fail "$name/$text has lines without CR LF"
    fi
  done
  cmp -s <(tr -d '\r' <"$dir/LICENSE.txt") LICENSE ||
    fail "$name/LICENSE.txt is not LICENSE"
  cmp -s <(tr -d '\r' <"$dir/README.txt") README.md ||
    fail "$name/README.txt is not README.md"
  cmp -s "$dir/README.txt" "$dir/README.md" ||
    fail "$name/README.txt and README.md differ"
  scripts/check-pe-tables.sh "$objdump" "$dir/tcpmsg.dll" "$dir/vexlink.dll" \
    "$dir/tcpmsg-host.exe" "$dir/tcpmsg-station.exe" >/dev/null ||
    fail "$name: export or import tables"
  scripts/check-pe-version.sh "$version" "$dir/tcpmsg.dll" "$dir/vexlink.dll" \
    "$dir/tcpmsg-host.exe" "$dir/tcpmsg-station.exe" >/dev/null ||
    fail "$name: version resources"
  echo "$name.zip: files, texts, tables and version resources as expected"
done

echo "== Debian packages"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=$dist/tcpmsg_${version}_$arch.deb
dev=$dist/tcpmsg-dev_${version}_$arch.deb
for file in "$deb" "$dev"; do
  [ -f "$file" ] || fail "$file missing"
  [ "$(dpkg-deb -f "$file" Version)" = "$version" ] ||
    fail "$(basename "$file"): package version"
done
[ "$(dpkg-deb -f "$deb" Package)" = tcpmsg ] || fail "package name"
[ "$(dpkg-deb -f "$dev" Package)" = tcpmsg-dev ] || fail "-dev package name"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libc6 libstdc++6; do
  grep -q "\b$dep\b" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
# 1.2.0 shipped the headers in tcpmsg.
for field_and_value in "Depends|tcpmsg (= $version)" \
    "Breaks|tcpmsg (<< 1.3.0)" "Replaces|tcpmsg (<< 1.3.0)"; do
  field=${field_and_value%%|*}
  value=$(dpkg-deb -f "$dev" "$field")
  [ "$value" = "${field_and_value#*|}" ] ||
    fail "tcpmsg-dev $field is '$value', not '${field_and_value#*|}'"
done
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||'; }
lib=usr/lib/$multiarch/tcpmsg
expect_list "$(basename "$deb")" "usr/bin/tcpmsg-host
usr/bin/tcpmsg-station
$lib/libtcpmsg.so
$lib/libvexlink.so.1
$lib/libvexlink.so.1.0.0
usr/share/doc/tcpmsg/CHANGELOG.gz
usr/share/doc/tcpmsg/README.md.gz
usr/share/doc/tcpmsg/changelog.gz
usr/share/doc/tcpmsg/copyright
usr/share/lintian/overrides/tcpmsg
usr/share/man/man1/tcpmsg-host.1.gz
usr/share/man/man1/tcpmsg-station.1.gz" "$(files "$deb")"
expect_list "$(basename "$dev")" "usr/include/tcpmsg/udrv.h
usr/include/tcpmsg/vexlink.h
$lib/libvexlink.so
usr/share/doc/tcpmsg-dev/changelog.gz
usr/share/doc/tcpmsg-dev/copyright
usr/share/lintian/overrides/tcpmsg-dev" "$(files "$dev")"
root=$scratch/root
dpkg -x "$deb" "$root"
dpkg -x "$dev" "$root"
grep -q "^Copyright: .* the tcpmsg developers$" \
    "$root/usr/share/doc/tcpmsg/copyright" &&
  grep -q "^License: Expat$" "$root/usr/share/doc/tcpmsg/copyright" ||
  fail "the copyright file does not give tcpmsg's licence"
for package in tcpmsg tcpmsg-dev; do
  zcat "$root/usr/share/doc/$package/changelog.gz" | head -n 1 |
    grep -q "^tcpmsg ($version) " ||
    fail "$package's changelog.gz does not open with $version"
done
[ "$(readlink "$root/$lib/libvexlink.so")" = libvexlink.so.1 ] ||
  fail "tcpmsg-dev's libvexlink.so does not point to libvexlink.so.1"
# The man pages carry every section the tools' --help lays out.
for page in tcpmsg-host tcpmsg-station; do
  for section in SYNOPSIS OPTIONS "EXIT STATUS" EXAMPLES; do
    zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q "^\.SH \"\?$section\"\?$" ||
      fail "$page.1 has no $section section"
  done
done
zcat "$root/usr/share/man/man1/tcpmsg-host.1.gz" | grep -q '^\.SH ENVIRONMENT$' ||
  fail "tcpmsg-host.1 has no ENVIRONMENT section"
expect_demo "$(basename "$deb") unpacked" \
  env -u LD_LIBRARY_PATH "$root/usr/bin/tcpmsg-host" --demo --count 3
grep -q "^driver $root/$lib/libtcpmsg.so, version 1.01$" "$scratch/run.txt" ||
  fail "the unpacked tcpmsg-host did not load the unpacked driver"
"$root/usr/bin/tcpmsg-host" --version | grep -q "^tcpmsg-host $version$" ||
  fail "tcpmsg-host --version does not name $version"
echo "$(basename "$deb"), $(basename "$dev"): files and fields as expected;" \
  "tcpmsg-host --demo ran from the unpacked root"

echo "== lintian"
# No errors, with the packages' own overrides; every other tag is listed,
# and then the overridden ones with the overrides' reason (a run that shows
# them counts them as errors, so it is a second run). Run as root, lintian
# says so once.
scripts/ensure-packages.sh lintian
if ! lintian --fail-on error --display-info "$deb" "$dev" \
    >"$scratch/lintian.txt" 2>&1; then
  cat "$scratch/lintian.txt" >&2
  fail "lintian found errors"
fi
grep -v "^running with root" "$scratch/lintian.txt" || true
lintian --show-overrides "$deb" "$dev" 2>/dev/null | grep "^[ON]: " || true
echo "lintian: no errors"

echo "== Windows 64-bit tools under Wine"
# The same settings as the Wine test runs (scripts/windows.sh), with a
# prefix of this check's own.
WITH_RECOMMENDS=1 scripts/ensure-packages.sh wine wine64
export WINEPREFIX=$scratch/../wineprefix WINEDEBUG=-all DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
expect_demo "tcpmsg-$version-win64.zip tcpmsg-host.exe" \
  /usr/lib/wine/wine64 "$scratch/tcpmsg-$version-win64/tcpmsg-host.exe" \
  --demo --count 3
# Each tool's --version opens with its name and the release version.
for tool in tcpmsg-host tcpmsg-station; do
  out=$(timeout 300 /usr/lib/wine/wine64 \
          "$scratch/tcpmsg-$version-win64/$tool.exe" --version 2>&1 </dev/null |
        tr -d '\r') || fail "$tool.exe --version under Wine:"$'\n'"$out"
  grep -q "^$tool $version\b" <<<"$out" ||
    fail "$tool.exe --version does not name $version:"$'\n'"$out"
done
echo "tcpmsg-$version-win64.zip: tcpmsg-host.exe --demo and both tools' --version ran under Wine"
echo "package check passed"
