// What one run of one side (the driver or the reference) measured, as the
// worker process that ran it hands it back: plain data, written whole
// through a pipe.

#ifndef TCPMSG_BENCH_E2E_RUN_RESULT_H_
#define TCPMSG_BENCH_E2E_RUN_RESULT_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace tcpmsg_bench {

// Whether a run passed, and its first fault: what every result a worker
// hands back starts with.
struct RunStatus {
  bool ok = false;
  char error[512] = {};  // the first fault, when !ok

  // Marks the run failed; the first fault's text is the one kept.
  void Fail(const std::string& what) {
    if (error[0] == '\0') std::snprintf(error, sizeof error, "%s", what.c_str());
    ok = false;
  }
};

struct RunResult : RunStatus {
  // From "go" to the read that took the last message.
  double seconds = 0;
  // CPU time of the host process (every thread) over the same span.
  double cpu_seconds = 0;
  uint64_t messages = 0;  // sent by the stations
  uint64_t reads = 0;     // host reads that delivered a message
  uint64_t bytes = 0;     // arrived at the host side (see the sides)
  uint64_t blocks = 0;    // blocks those bytes came in
  uint64_t unplaced = 0;  // reads the check could not place (StreamCheck)
  int exact_ends = 0;     // stations whose end the check saw exactly

  // Until every station was connected; passes of read starts it took.
  double connect_seconds = 0;
  int connect_passes = 0;

  // The worker's resident set (driver only), in KiB: once the driver is
  // open, once every station is connected, and after the idle polls (the
  // transfer's messages all read). 0: not measured.
  uint64_t resident_open_kib = 0;
  uint64_t resident_connected_kib = 0;
  uint64_t resident_end_kib = 0;

  // Idle polls (driver only): a read start and a read finish on a
  // connected station with nothing queued. idle_polls == 0: not measured.
  uint64_t idle_polls = 0;
  double idle_ns_per_poll = 0;      // wall time
  double idle_cpu_ns_per_poll = 0;  // CPU time of the process, every thread
  // System calls per poll, of the host thread and of every thread; < 0
  // when the kernel does not let this process count them.
  double idle_syscalls_host = -1;
  double idle_syscalls_all = -1;
};

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_RUN_RESULT_H_
