// The benchmark's tables: per configuration, medians over the runs of each
// side, and ratios taken run by run (each driver run against the reference
// run just before it) and then their median.

#ifndef TCPMSG_BENCH_E2E_REPORT_H_
#define TCPMSG_BENCH_E2E_REPORT_H_

#include <cstdio>
#include <string>
#include <vector>

#include "bench/e2e/run_result.h"

namespace tcpmsg_bench {

struct ConfigResults {
  int stations = 0;
  int message_bytes = 0;
  int messages = 0;  // per station
  bool lines = false;  // framing: every message a line
  // The machine's 1-minute load average before the first run and after the
  // last: above the CPU count, wall-time figures say more about the machine
  // than about either side.
  std::string load_start;
  std::string load_end;
  std::vector<RunResult> reference;
  std::vector<RunResult> driver;
};

// One line for a finished run: "driver 100 x 64 B run 2: 170,655 msgs/s ...".
std::string DescribeRun(const char* side, const ConfigResults& config,
                        int run, const RunResult& result);

// The transfer, idle-poll and connect tables and the list of failed runs.
void PrintTables(const std::vector<ConfigResults>& configs, std::FILE* out);

// True when every run of every configuration passed its checks.
bool AllPassed(const std::vector<ConfigResults>& configs);

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_REPORT_H_
