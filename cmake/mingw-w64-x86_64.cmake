# Cross-build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64).
# The -posix compilers: the win32-thread ones lack std::thread and std::mutex.
# Tests of this build run under Wine (Debian: wine, wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TCPMSG_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# CTest runs the test executables through Wine, with a Wine prefix of the
# build's own (created on first use; scripts/windows.sh creates it up front),
# no display, no Mono/Gecko installers and no Wine debug output.
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
    DISPLAY= WINEDLLOVERRIDES=mscoree,mshtml= /usr/lib/wine/wine64)
