// tcpmsg_bench_e2e: the whole path on loopback, the shipped driver against
// a raw-socket reference, interleaved run by run.
//
//   make bench-e2e                          (the default set)
//   make bench-e2e ARGS="--stations 100"    (a subset; --help for the rest)
//
// Per configuration (stations x message size) and run: the stations'
// process starts (tcpmsg_bench_stations, beside this program), a worker
// forked from this process connects to every station, says "go", reads
// until every message is read, checks what it read against what was sent,
// and reports. Reference and driver alternate (reference, driver,
// reference, driver, ...), never at the same time, each run with fresh
// stations and a fresh worker. bench/e2e/report.h says what is printed.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/e2e/bench_env.h"
#include "bench/e2e/bench_main.h"
#include "bench/e2e/bench_options.h"
#include "bench/e2e/descriptor_limit.h"
#include "bench/e2e/driver_side.h"
#include "bench/e2e/reference_side.h"
#include "bench/e2e/report.h"
#include "bench/e2e/stations_child.h"
#include "bench/e2e/worker.h"
#include "tools/common/tool_main.h"

namespace tcpmsg_bench {
namespace {

constexpr char kTool[] = "tcpmsg_bench_e2e";
constexpr char kStationsProgram[] = "tcpmsg_bench_stations";
constexpr int kStationsStartMs = 60000;
constexpr int kWorkerTimeoutSeconds = 900;

RunResult RunOne(bool driver_side, const std::string& driver_path,
                 const std::string& program, const StreamLayout& layout) {
  StationsChild stations;
  std::string error;
  if (!stations.Start(program, layout, kStationsStartMs, &error)) {
    RunResult failed;
    failed.Fail(error);
    return failed;
  }
  return RunInWorker(
      [&] {
        return driver_side ? RunDriverSide(driver_path, layout, stations)
                           : RunReferenceSide(layout, stations);
      },
      kWorkerTimeoutSeconds);
}

int Run(const BenchOptions& options) {
  RaiseDescriptorLimit();
  // A station process that died must not end the benchmark on a write.
  signal(SIGPIPE, SIG_IGN);
  const std::string driver_path = FindDriver(options.driver_path);
  const std::string program = SiblingProgram(kStationsProgram);
  std::printf("tcpmsg loopback benchmark: driver %s, %d run(s) per side, "
              "interleaved (reference, driver, ...), %ld CPUs, load average "
              "%s\n",
              driver_path.c_str(), options.runs, sysconf(_SC_NPROCESSORS_ONLN),
              LoadAverage().c_str());
  std::fflush(stdout);

  std::vector<ConfigResults> configs;
  for (int bytes : options.sizes) {
    for (int stations : options.stations) {
     for (bool lines : options.framings) {
      ConfigResults config;
      config.stations = stations;
      config.message_bytes = bytes;
      config.lines = lines;
      config.messages = options.messages > 0 ? options.messages
                                             : DefaultMessages(stations, bytes);
      const StreamLayout layout(stations, config.messages, bytes, lines);
      config.load_start = LoadAverage();
      for (int run = 1; run <= options.runs; ++run) {
        for (bool driver_side : {false, true}) {
          if (!(driver_side ? options.driver : options.reference)) continue;
          const RunResult result =
              RunOne(driver_side, driver_path, program, layout);
          (driver_side ? config.driver : config.reference).push_back(result);
          const std::string line = DescribeRun(
              driver_side ? "driver" : "reference", config, run, result);
          std::fprintf(options.verbose ? stdout : stderr, "%s\n", line.c_str());
          std::fflush(stdout);
        }
      }
      config.load_end = LoadAverage();
      configs.push_back(config);
     }
    }
  }
  PrintTables(configs, stdout);
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
  return AllPassed(configs) ? 0 : tcpmsg_tools::kExitFailure;
}

}  // namespace
}  // namespace tcpmsg_bench

int main(int argc, char** argv) {
  using namespace tcpmsg_bench;
  return BenchMain(kTool, kBenchUsage, argc, argv, BenchOptions(),
                   &ParseBenchOptions, &Run);
}
