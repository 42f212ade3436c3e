// Wall time and the CPU time of this process (every thread, user and
// system) between Start and Stop.

#ifndef TCPMSG_BENCH_E2E_STOPWATCH_H_
#define TCPMSG_BENCH_E2E_STOPWATCH_H_

#include <sys/resource.h>

#include <chrono>

namespace tcpmsg_bench {

class Stopwatch {
 public:
  using Clock = std::chrono::steady_clock;

  void Start() {
    cpu_start_ = ProcessCpuSeconds();
    start_ = Clock::now();
  }

  void Stop() {
    seconds_ = Elapsed();
    cpu_seconds_ = ProcessCpuSeconds() - cpu_start_;
  }

  // Wall seconds since Start, while running.
  double Elapsed() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
  }

  double seconds() const { return seconds_; }
  double cpu_seconds() const { return cpu_seconds_; }

 private:
  static double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  }
  static double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  }

  Clock::time_point start_;
  double cpu_start_ = 0;
  double seconds_ = 0;
  double cpu_seconds_ = 0;
};

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_STOPWATCH_H_
