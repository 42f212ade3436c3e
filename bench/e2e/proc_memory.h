// This process's resident memory, from /proc/self/status.

#ifndef TCPMSG_BENCH_E2E_PROC_MEMORY_H_
#define TCPMSG_BENCH_E2E_PROC_MEMORY_H_

#include <chrono>
#include <cstdint>

namespace tcpmsg_bench {

// Resident set size now (VmRSS) and its peak (VmHWM), in KiB; 0 when
// unknown.
uint64_t ResidentKiB();
uint64_t PeakResidentKiB();

// Starts the peak over from the current size (writes 5 to
// /proc/self/clear_refs), so that a forked worker's peak is its own. False
// where the kernel does not allow it.
bool ResetPeakResident();

// The peak resident set as far as this process can see it: the kernel
// updates VmHWM only at some events (an unmapping, for one), so a peak that
// memory freed since has undone may be missing from it; samples of VmRSS
// fill that gap. Single-threaded.
class PeakWatch {
 public:
  // Samples VmRSS, at most once per 50 ms however often it is called.
  void Sample();

  // The largest of VmHWM now, every sample and every figure given before.
  uint64_t PeakKiB();

 private:
  std::chrono::steady_clock::time_point next_{};
  uint64_t largest_kib_ = 0;
};

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_PROC_MEMORY_H_
