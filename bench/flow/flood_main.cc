// tcpmsg_bench_flood: a host that falls behind one flooding station, on
// loopback.
//
//   tcpmsg_bench_flood [--seconds S] [--runs N] [--send-bytes B]
//                      [--driver PATH]
//
// Per run, a stations' process (tcpmsg_bench_flow_stations) with one
// station, and a worker forked from this process that loads the driver by
// path as a host does and connects to it. On "go" the station sends the
// flood stream one byte per send (B bytes with --send-bytes: large sends
// reach the link library's byte limit rather than its block limit), Nagle
// off, flat out for S seconds (default 60), while the host reads 10
// messages a second (a read start and a read finish every 100 ms). Then
// the host reads flat out until it has caught up, and the run is checked.
//
// Memory: the worker's resident set (VmRSS, /proc/self/status) once the
// driver is open and connected, and its peak (VmHWM, started over when the
// worker begins): until the station stops, and over the whole run. The
// goal is a peak under 64 MiB of texts plus 20%.
//
// How every byte is checked in order: the host sees at most 80 characters
// of a message ("%04X|text"), and after a pause the kernel joins the
// station's sends into blocks far longer than that, so the presentation
// cannot show every byte. The driver copies each block into a text from
// the link library's VEXNETAlloc and gives it back with VEXNETFree inside
// the read finish that hands the message to the host. This program
// exports its own VEXNETFree, which the driver's call binds to
// (bench/flow/free_tap.h): it checks each text whole against the stream at
// a running offset, on the host's thread, then hands the block on to the
// link library. A run passes when:
//   - the texts read, in read order, are the stream exactly, and their
//     bytes number the bytes sent;
//   - the receiver tap (bench/e2e/receiver_tap.h) counted as many bytes
//     handed to the driver, in as many blocks as texts were read;
//   - every read that found a message gave back exactly one text, its
//     number followed the previous one, and its presentation shows the
//     start of that text, as much as fits in 80 characters;
//   - no text was given back without a read.
//
// The figures are per run, then their medians; the exit status is 1 when a
// run failed its checks.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/e2e/bench_env.h"
#include "bench/e2e/bench_main.h"
#include "bench/e2e/descriptor_limit.h"
#include "bench/e2e/figures.h"
#include "bench/e2e/stations_child.h"
#include "bench/e2e/worker.h"
#include "bench/flow/flood_run.h"
#include "bench/flow/flow_options.h"
#include "tools/common/tool_main.h"

namespace tcpmsg_bench {
namespace {

constexpr char kTool[] = "tcpmsg_bench_flood";
constexpr char kStationsProgram[] = "tcpmsg_bench_flow_stations";
constexpr int kStationsStartMs = 60000;
// A run's bound beyond its flood: connecting, catching up, closing.
constexpr int kWorkerSpareSeconds = 900;
// The goal: 64 MiB of texts (the per-connection limit) plus 20%.
constexpr double kGoalMiB = 64 * 1.2;

const char kUsage[] =
    "usage: tcpmsg_bench_flood [options]\n"
    "\n"
    "One station floods 1-byte sends while the host reads 10 messages a\n"
    "second through the driver; then the host catches up and every byte is\n"
    "checked. Prints the host's memory.\n"
    "\n"
    "  --seconds S     flood for S seconds (default 60)\n"
    "  --runs N        runs (default 1)\n"
    "  --send-bytes B  bytes per send (default 1)\n"
    "  --driver PATH   the driver (default: libtcpmsg.so in ../driver/)\n";

double MiB(double kib) { return kib / 1024; }

std::string MiBText(double kib) { return Fixed(MiB(kib), 1) + " MiB"; }

FloodResult RunOne(const std::string& driver_path, const FlowOptions& options) {
  StationsChild stations;
  std::string error;
  if (!stations.Start(SiblingProgram(kStationsProgram),
                      {"1", "flood", std::to_string(options.seconds),
                       std::to_string(options.send_bytes)},
                      1, kStationsStartMs, &error)) {
    FloodResult failed;
    failed.Fail(error);
    return failed;
  }
  return RunInWorker(
      [&] { return RunFlood(driver_path, stations, options.seconds); },
      options.seconds + kWorkerSpareSeconds);
}

void PrintRow(const std::string& label, const FloodResult& r) {
  std::printf("| %s | %s | %s | %s B | %s / %s | %s | %s | %s | %s s | %s |\n",
              label.c_str(), Grouped(static_cast<double>(r.bytes_sent)).c_str(),
              Grouped(static_cast<double>(r.blocks)).c_str(),
              Grouped(static_cast<double>(r.largest_block)).c_str(),
              Grouped(static_cast<double>(r.peak_held_blocks)).c_str(),
              MiBText(static_cast<double>(r.peak_held_bytes) / 1024).c_str(),
              MiBText(static_cast<double>(r.start_rss_kib)).c_str(),
              MiBText(static_cast<double>(r.flood_peak_rss_kib)).c_str(),
              MiBText(static_cast<double>(r.peak_rss_kib)).c_str(),
              Fixed(r.catch_up_seconds, 1).c_str(), r.ok ? "yes" : "NO");
}

int Run(const FlowOptions& options) {
  RaiseDescriptorLimit();
  signal(SIGPIPE, SIG_IGN);
  const std::string driver_path = FindDriver(options.driver_path);
  std::printf(
      "tcpmsg flood benchmark: driver %s, %d s flood of %d-byte "
      "sends, host reading 10 messages/s, %d run(s), %ld CPUs, load "
      "average %s\n\n",
      driver_path.c_str(), options.seconds, options.send_bytes, options.runs,
      sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str());
  std::fflush(stdout);

  std::vector<FloodResult> results;
  for (int run = 1; run <= options.runs; ++run) {
    results.push_back(RunOne(driver_path, options));
    const FloodResult& r = results.back();
    std::fprintf(stderr, "run %d: %s%s\n", run,
                 r.ok ? "passed" : "FAILED: ", r.error);
  }

  std::printf(
      "| run | bytes sent | blocks | largest block | driver held at "
      "most (blocks / bytes) | RSS at start | peak RSS, flood | peak "
      "RSS, with catch-up | catch-up | every byte, in order |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  std::vector<double> peaks;
  std::vector<double> growths;
  bool all_ok = true;
  for (size_t i = 0; i < results.size(); ++i) {
    const FloodResult& r = results[i];
    PrintRow(std::to_string(i + 1), r);
    all_ok = all_ok && r.ok;
    if (r.peak_rss_kib == 0) continue;
    peaks.push_back(static_cast<double>(r.peak_rss_kib));
    growths.push_back(static_cast<double>(r.peak_rss_kib) -
                      static_cast<double>(r.start_rss_kib));
  }
  const double peak = Median(peaks);
  std::printf(
      "\nmedian of %zu run(s): peak RSS %s (%s above the start); "
      "goal under %.1f MiB (64 MiB of texts + 20%%): %s\n",
      peaks.size(), MiBText(peak).c_str(), MiBText(Median(growths)).c_str(),
      kGoalMiB,
      peaks.empty()          ? "not measured"
      : MiB(peak) < kGoalMiB ? "met"
                             : "NOT met");
  if (!results.empty() && !results.front().peak_reset) {
    std::printf(
        "(the peak could not be started over in the worker: it "
        "includes this program's own)\n");
  }
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
  return all_ok ? 0 : tcpmsg_tools::kExitFailure;
}

}  // namespace
}  // namespace tcpmsg_bench

int main(int argc, char** argv) {
  using namespace tcpmsg_bench;
  FlowOptions defaults;
  defaults.seconds = 60;
  defaults.runs = 1;
  return BenchMain(kTool, kUsage, argc, argv, defaults, &ParseFlowOptions,
                   &Run);
}
