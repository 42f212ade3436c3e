// This process's resident memory, from /proc/self/status.

#ifndef TCPMSG_BENCH_FLOW_PROC_MEMORY_H_
#define TCPMSG_BENCH_FLOW_PROC_MEMORY_H_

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

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_FLOW_PROC_MEMORY_H_
