# Builds the Linux tree for 32-bit x86 (ILP32: 4-byte pointers, long and
# size_t) with the build machine's own compilers and -m32 (Debian:
# g++-multilib), and runs its test executables under user-mode emulation
# (Debian: qemu-user-static), since these machines cannot execute 32-bit
# code natively. No binfmt handler is needed or registered: CTest names the
# emulator on every test's command line, and the tests that start the tools
# find the same command in TCPMSG_TEST_EMULATOR (tests/tools/child_process.cc).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER   gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT   "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-i386-static)
