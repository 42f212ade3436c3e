#!/usr/bin/env bash
# Builds the release into dist/, then checks it (scripts/check-package.sh):
#   tcpmsg-<version>-win32.zip   the 32-bit DLLs, tools, headers and texts
#   tcpmsg-<version>-win64.zip   the same, 64-bit
#   tcpmsg_<version>_<arch>.deb  the Linux build, made with CPack
#   SHA256SUMS                   over the three
# <version> is the project version in CMakeLists.txt. What each package holds
# is the install rules' (cmake/release.cmake); the zips are the Windows
# builds installed into one folder each, stripped.
#
# Usage: scripts/package.sh
# PACKAGE_BUILD (default build-package), WIN32_BUILD, WIN64_BUILD and JOBS
# override the build folders and the build's parallelism. Installs what it
# needs from Debian's packages when it is missing.
set -euo pipefail

cd "$(dirname "$0")/.."
build=${PACKAGE_BUILD:-build-package}
b32=${WIN32_BUILD:-build-win32}
b64=${WIN64_BUILD:-build-win64}
jobs=${JOBS:-$(nproc)}
export WIN32_BUILD=$b32 WIN64_BUILD=$b64 JOBS=$jobs

# dpkg-dev: dpkg-shlibdeps for the package's dependencies; help2man: the
# man pages.
scripts/ensure-packages.sh cmake g++ make libasio-dev libcli11-dev dpkg-dev help2man zip \
  unzip

# The Windows builds, their tables and version resources checked.
scripts/windows.sh

# The Linux build, for /usr.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DTCPMSG_TESTS=OFF -DTCPMSG_MAN_PAGES=ON \
  >/dev/null
cmake --build "$build" -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build" >&2; exit 1; }

rm -rf dist "$build/stage"
mkdir -p dist "$build/stage"
dist=$(cd dist && pwd)

for bits in 32 64; do
  win_build=$b32
  [ "$bits" -eq 64 ] && win_build=$b64
  name=tcpmsg-$version-win$bits
  cmake --install "$win_build" --strip --prefix "$build/stage/$name" >/dev/null
  # -X: no extra Unix attributes; the zip lists the folder first.
  (cd "$build/stage" && zip -q -r -X "$dist/$name.zip" "$name")
done

(cd "$build" && cpack -G DEB -B "$PWD/cpack" >/dev/null)
mv "$build"/cpack/*.deb dist/

(cd dist && sha256sum -- *.zip *.deb > SHA256SUMS)

scripts/check-package.sh dist "$version"
echo "dist/:"
(cd dist && ls -l)
