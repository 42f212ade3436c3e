// The command line of tcpmsg_bench_e2e.

#ifndef TCPMSG_BENCH_E2E_BENCH_OPTIONS_H_
#define TCPMSG_BENCH_E2E_BENCH_OPTIONS_H_

#include <string>
#include <vector>

namespace tcpmsg_bench {

struct BenchOptions {
  std::vector<int> stations = {1, 100, 1000, 10000};
  std::vector<int> sizes = {64, 1024};  // message bytes
  // Framings run, in order: false blocks, true lines.
  std::vector<bool> framings = {false, true};
  int runs = 3;                         // per side and configuration
  int messages = 0;                     // per station; 0: DefaultMessages
  bool driver = true;
  bool reference = true;
  std::string driver_path;              // empty: found beside the benchmark
  bool verbose = false;                 // a line per run
};

extern const char kBenchUsage[];

// False with a one-line reason for a command line it cannot use.
bool ParseBenchOptions(const std::vector<std::string>& args,
                       BenchOptions* options, std::string* error);

// Messages per station when none are given: enough for a run of a second
// or a few on a 2-core machine, the same number of bytes for every station
// count.
int DefaultMessages(int stations, int message_bytes);

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_BENCH_OPTIONS_H_
