// Idle polls for a system call count: opens the shipped driver, connects a
// station on loopback that sends nothing, then runs N read start + finish
// pairs on the calling thread. Run it under `strace -c` (which follows only
// the main thread without -f) with N = 0 and with a large N: the difference
// is what the polls themselves cost in system calls.
//
//   strace -c -o idle0.txt     build/tests/e2e/idle_poll_probe 0
//   strace -c -o idle1e5.txt   build/tests/e2e/idle_poll_probe 100000
//
// Not a test: counts under a tracer are a measurement, and sanitizer
// runtimes make calls of their own.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/host_loop.h"
#include "tests/e2e/test_station.h"
#include "udrv.h"

int main(int argc, char** argv) {
  const long polls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  tcpmsg::test::TestStation station;
  DriverConfig config{};
  config.ReplyTimeoutMs = 2000;
  char version[100] = {};
  int status = -1;
  UDrvOpen(0, &config, version, &status);
  tcpmsg::test::Received got;
  tcpmsg::test::ReadOnce(station.name(), &got);
  if (station.WaitAccepted(1, 5000) != 1) return 2;

  const std::string name = station.name();
  const char* addresses[] = {"1"};
  int empty = 0;
  for (long i = 0; i < polls; ++i) {
    UDrvReadGroupStart(name.c_str(), "RX", addresses, 1, &status);
    DriverValue value{};
    if (UDrvReadGroupFinish(&value, 1, &status) == 0 && status == 0) ++empty;
  }
  UDrvClose();
  std::printf("%ld polls, %d found the station connected and idle\n", polls,
              empty);
  return empty == polls ? 0 : 1;
}
