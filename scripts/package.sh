#!/usr/bin/env bash
# Builds the release into dist/, then checks it (scripts/check-package.sh)
# and that a second build from clean in another folder gives the same bytes
# (scripts/check-rebuild.sh):
#   tcpmsg-<version>-win32.zip       the 32-bit DLLs, tools, headers and texts
#   tcpmsg-<version>-win64.zip       the same, 64-bit
#   tcpmsg_<version>_<arch>.deb      the driver, link library, tools, man pages
#   tcpmsg-dev_<version>_<arch>.deb  the headers
#   SHA256SUMS                       over the four
# <version> is the project version in CMakeLists.txt. What each package holds
# is the install rules' (cmake/release.cmake); the zips are the Windows
# builds installed into one folder each, stripped.
#
# Reproducible: every time in the archives and man pages is SOURCE_DATE_EPOCH
# (default: the last commit's time), entries are sorted, build paths are
# mapped out of the binaries and the PE headers carry no time stamp.
#
# Usage: scripts/package.sh [--rebuild]
# --rebuild: only the 32-bit zip and the Debian packages, unchecked (what
# scripts/check-rebuild.sh compares).
# PACKAGE_BUILD (default build-package), WIN32_BUILD, WIN64_BUILD and JOBS
# override the build folders and the build's parallelism. Installs what it
# needs from Debian's packages when it is missing.
set -euo pipefail

cd "$(dirname "$0")/.."
rebuild=0
case "${1:-}" in
  "") ;;
  --rebuild) rebuild=1 ;;
  *) echo "usage: $0 [--rebuild]" >&2; exit 2 ;;
esac
build=${PACKAGE_BUILD:-build-package}
b32=${WIN32_BUILD:-build-win32}
b64=${WIN64_BUILD:-build-win64}
jobs=${JOBS:-$(nproc)}
export WIN32_BUILD=$b32 WIN64_BUILD=$b64 JOBS=$jobs

# dpkg-dev: dpkg-shlibdeps and dpkg-buildflags; help2man: the man pages;
# ccache: the rebuild compiles what the first build compiled.
scripts/ensure-packages.sh cmake g++ make libasio-dev libcli11-dev dpkg-dev \
  help2man zip unzip git ccache

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
# Every build through one compiler cache, its paths relative to this tree
# (the rebuild's folder lies inside it), as scripts/windows.sh does.
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1

# The Windows builds, their tables and version resources checked.
if [ "$rebuild" -eq 1 ]; then
  scripts/windows.sh --32
else
  scripts/windows.sh
fi

# The Linux build, for /usr, with Debian's build flags (hardening). Its
# binaries get their installed RUNPATH ($ORIGIN) when linked, so that no
# build folder's path goes into a build ID.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DTCPMSG_TESTS=OFF -DTCPMSG_MAN_PAGES=ON \
  -DTCPMSG_REPRODUCIBLE=ON -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON \
  -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build" >&2; exit 1; }

rm -rf dist "$build/stage" "$build/cpack"
mkdir -p dist "$build/stage"
dist=$(cd dist && pwd)

bit_list="32 64"
[ "$rebuild" -eq 1 ] && bit_list=32
for bits in $bit_list; do
  win_build=$b32
  [ "$bits" -eq 64 ] && win_build=$b64
  name=tcpmsg-$version-win$bits
  cmake --install "$win_build" --strip --prefix "$build/stage/$name" >/dev/null
  # The same bytes from every build: folders' modes fixed (the files' are
  # the install rules'), every time SOURCE_DATE_EPOCH, entries sorted with
  # their folders, no extra attributes (-X), DOS times in UTC.
  find "$build/stage/$name" -type d -exec chmod 755 {} +
  find "$build/stage/$name" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$build/stage" && find "$name" | LC_ALL=C sort |
     TZ=UTC zip -q -X -@ "$dist/$name.zip")
done

# CPack takes its time stamps from SOURCE_DATE_EPOCH.
(cd "$build" && cpack -G DEB -B "$PWD/cpack" >/dev/null)
mv "$build"/cpack/*.deb dist/

(cd dist && sha256sum -- *.zip *.deb > SHA256SUMS)
[ "$rebuild" -eq 1 ] && exit 0

scripts/check-package.sh dist "$version"
scripts/check-rebuild.sh dist "$version"
echo "dist/:"
(cd dist && ls -l)
