// Counts the system calls that this process's threads make between Start
// and Stop, with the kernel's raw_syscalls:sys_enter tracepoint through
// perf_event_open: one counter per thread that exists at Open.
//
// Needs a tracefs mount and the right to trace (root, CAP_PERFMON, or a low
// perf_event_paranoid); without them Open fails and nothing is counted.

#ifndef TCPMSG_BENCH_E2E_SYSCALL_COUNT_H_
#define TCPMSG_BENCH_E2E_SYSCALL_COUNT_H_

#include <cstdint>
#include <vector>

namespace tcpmsg_bench {

class SyscallCount {
 public:
  SyscallCount() = default;
  ~SyscallCount();

  SyscallCount(const SyscallCount&) = delete;
  SyscallCount& operator=(const SyscallCount&) = delete;

  // Opens the counters, disabled. False when the kernel does not allow it.
  bool Open();

  // Start and Stop must run on the thread that called Open. The call that
  // stops counting is itself counted: one call on the calling thread.
  void Start();
  void Stop();

  // Calls made between Start and Stop.
  uint64_t calling_thread() const { return calling_thread_; }
  uint64_t all_threads() const { return all_threads_; }

 private:
  std::vector<int> fds_;
  int own_fd_ = -1;  // the calling thread's counter
  uint64_t calling_thread_ = 0;
  uint64_t all_threads_ = 0;
};

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_SYSCALL_COUNT_H_
