// The main() of a loopback benchmark: "--help" (or "-h") prints its usage;
// otherwise parse reads the arguments into a copy of defaults, a command
// line it cannot use is reported with the usage, and run runs.

#ifndef TCPMSG_BENCH_E2E_BENCH_MAIN_H_
#define TCPMSG_BENCH_E2E_BENCH_MAIN_H_

#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/tool_main.h"

namespace tcpmsg_bench {

template <typename Options>
int BenchMain(const char* tool, const char* usage, int argc, char** argv,
              const Options& defaults,
              bool (*parse)(const std::vector<std::string>&, Options*,
                            std::string*),
              int (*run)(const Options&)) {
  return tcpmsg_tools::RunToolMain(
      tool, argc, argv, [&](const std::vector<std::string>& args) {
        for (const std::string& arg : args) {
          if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
          }
        }
        Options options = defaults;
        std::string error;
        if (!parse(args, &options, &error)) {
          return tcpmsg_tools::ReportUsageError(tool, error, usage);
        }
        return run(options);
      });
}

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_BENCH_MAIN_H_
