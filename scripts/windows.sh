#!/usr/bin/env bash
# Cross-builds tcpmsg for Windows with mingw-w64, 32-bit (the product) and
# 64-bit, and checks the export and import tables and the version resources
# of both builds' DLLs and tools. With --test, also runs the 64-bit build's
# tests under Wine; with --32, builds and checks the 32-bit files only.
# Builds are reproducible (TCPMSG_REPRODUCIBLE: build paths mapped out, no
# PE time stamps) and go through ccache, with paths relative to this tree.
#
# Usage: scripts/windows.sh [--test | --32]
#
# Output: build-win32/bin/ and build-win64/bin/ hold tcpmsg.dll, vexlink.dll,
# tcpmsg-host.exe and tcpmsg-station.exe (and, with --test, the 64-bit test
# executables). WIN32_BUILD, WIN64_BUILD and JOBS override the build
# folders and the build's parallelism. Installs what it needs from Debian's
# packages when it is missing.
set -euo pipefail

cd "$(dirname "$0")/.."
test=0
only32=0
case "${1:-}" in
  "") ;;
  --test) test=1 ;;
  --32) only32=1 ;;
  *) echo "usage: $0 [--test | --32]" >&2; exit 2 ;;
esac
b32=${WIN32_BUILD:-build-win32}
b64=${WIN64_BUILD:-build-win64}
jobs=${JOBS:-$(nproc)}

packages=(cmake make libasio-dev libcli11-dev googletest ccache
          g++-mingw-w64-i686 g++-mingw-w64-i686-posix
          g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix)
scripts/ensure-packages.sh "${packages[@]}"
# Wine with the libraries it recommends: the surest way to a prefix that
# starts headless on a machine that never ran Wine.
[ "$test" -eq 1 ] && WITH_RECOMMENDS=1 scripts/ensure-packages.sh wine wine64

export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1

configure() {  # configure BUILD_DIR TOOLCHAIN
  cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$2" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTCPMSG_TESTS=ON \
    -DTCPMSG_REPRODUCIBLE=ON >/dev/null
}

# The shipped files only: the DLLs and, when there are tools, the tools.
artifacts=(tcpmsg vexlink)
[ -f tools/CMakeLists.txt ] && artifacts+=(tcpmsg-host tcpmsg-station)

configure "$b32" mingw-w64-i686.cmake
cmake --build "$b32" -j "$jobs" --target "${artifacts[@]}"
if [ "$only32" -eq 1 ]; then
  ctest --test-dir "$b32" --output-on-failure
  exit 0
fi

configure "$b64" mingw-w64-x86_64.cmake
if [ "$test" -eq 1 ]; then
  cmake --build "$b64" -j "$jobs"
else
  cmake --build "$b64" -j "$jobs" --target "${artifacts[@]}"
fi

# The 32-bit build registers only the checks read from the files (tables,
# version resources); target code cannot run on these machines.
ctest --test-dir "$b32" --output-on-failure
if [ "$test" -eq 0 ]; then
  ctest --test-dir "$b64" --output-on-failure -R '^pe_(tables|version)$'
  exit 0
fi

# Wine, with the build's own prefix (the same settings as the emulator in
# cmake/mingw-w64-x86_64.cmake). The server is kept running for the whole
# run and Wine's own services are started here, detached from CTest's
# output pipes: a service started by a test would inherit them and keep
# CTest waiting.
export WINEPREFIX="$(cd "$b64" && pwd)/wineprefix" WINEDEBUG=-all DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1

ctest --test-dir "$b64" --output-on-failure --timeout 600 -j "$jobs"
