#!/usr/bin/env bash
# Checks a release as a user receives it, from the files in DIST only:
#   - SHA256SUMS matches every package;
#   - each zip holds exactly the expected files, in one folder named after
#     it; its DLLs' export and import tables are the contracted ones and
#     every Windows file carries the version resource;
#   - the .deb holds exactly the expected files and dependencies; unpacked
#     into a scratch root with dpkg -x, its tcpmsg-host runs --demo --count 3
#     with the driver from that root, found by itself (no --driver, no
#     LD_LIBRARY_PATH);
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

echo "== Debian package"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=$dist/tcpmsg_${version}_$arch.deb
[ -f "$deb" ] || fail "$deb missing"
[ "$(dpkg-deb -f "$deb" Package)" = tcpmsg ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libc6 libstdc++6; do
  grep -q "\b$dep\b" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
lib=usr/lib/$multiarch
expect_list "$(basename "$deb")" "usr/bin/tcpmsg-host
usr/bin/tcpmsg-station
usr/include/tcpmsg/udrv.h
usr/include/tcpmsg/vexlink.h
$lib/libtcpmsg.so
$lib/libvexlink.so
$lib/libvexlink.so.1
$lib/libvexlink.so.1.0.0
usr/share/doc/tcpmsg/CHANGELOG
usr/share/doc/tcpmsg/INSTALL
usr/share/doc/tcpmsg/README.md
usr/share/doc/tcpmsg/copyright
usr/share/man/man1/tcpmsg-host.1.gz
usr/share/man/man1/tcpmsg-station.1.gz" \
  "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||')"
root=$scratch/root
dpkg -x "$deb" "$root"
grep -q "^Copyright: .* the tcpmsg developers$" \
    "$root/usr/share/doc/tcpmsg/copyright" &&
  grep -q "^License: Expat$" "$root/usr/share/doc/tcpmsg/copyright" ||
  fail "the copyright file does not give tcpmsg's licence"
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
echo "$(basename "$deb"): files as expected; tcpmsg-host --demo ran from the unpacked root"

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
