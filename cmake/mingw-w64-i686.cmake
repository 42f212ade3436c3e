# Cross-build for 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686).
# The -posix compilers: the win32-thread ones lack std::thread and std::mutex.
# This is the product build; its binaries cannot run on the build machines,
# so nothing here runs them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TCPMSG_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
