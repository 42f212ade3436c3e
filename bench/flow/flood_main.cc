// tcpmsg_bench_flood: a host that falls behind flooding stations, on
// loopback.
//
//   tcpmsg_bench_flood [--seconds S] [--runs N] [--send-bytes B]
//                      [--stations K] [--total-mib M] [--driver PATH]
//
// Per run, a stations' process (tcpmsg_bench_flow_stations) with K
// stations (default 1), and a worker forked from this process that loads
// the driver by path as a host does and connects to them. On "go" every
// station sends its flood stream one byte per send (B bytes with
// --send-bytes: large sends reach the link library's byte limits rather
// than its block limit), Nagle off, flat out for S seconds (default 60),
// while the host reads 10 messages a second (a read start and a read
// finish every 100 ms, on the stations in turn). Then the host reads flat
// out until it has caught up, and the run is checked. --total-mib sets the
// link library's total limit (VEXLINK_MAX_TOTAL_BYTES) in the worker.
//
// Memory: the worker's resident set (VmRSS, /proc/self/status) once the
// driver is open and connected, and its peak (VmHWM, started over when the
// worker begins): until the stations stop, and over the whole run; and its
// growth over the last third of the flood. The goal: a peak under what the
// limits allow to be held, plus 20% (K times the per-connection limit, at
// most the total limit), and a resident set that no longer grows over the
// last third (by at most 5% of what the limits allow).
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
// The link library's defaults for its byte limits, in MiB.
constexpr double kDefaultConnectionMiB = 64;
constexpr double kDefaultTotalMiB = 256;
// Growth over the last third that still counts as flat, as a share of what
// the limits allow.
constexpr double kFlatShare = 0.05;

const char kUsage[] =
    "usage: tcpmsg_bench_flood [options]\n"
    "\n"
    "Stations flood 1-byte sends while the host reads 10 messages a\n"
    "second through the driver; then the host catches up and every byte is\n"
    "checked. Prints the host's memory.\n"
    "\n"
    "  --seconds S     flood for S seconds (default 60)\n"
    "  --runs N        runs (default 1)\n"
    "  --send-bytes B  bytes per send (default 1)\n"
    "  --stations K    flooding stations (default 1)\n"
    "  --total-mib M   the link library's total limit, MiB (default: the\n"
    "                  environment's VEXLINK_MAX_TOTAL_BYTES, or 256)\n"
    "  --driver PATH   the driver (default: libtcpmsg.so in ../driver/)\n";

double MiB(double kib) { return kib / 1024; }

std::string MiBText(double kib) { return Fixed(MiB(kib), 1) + " MiB"; }

// A byte limit of the link library as the host's environment sets it, in
// MiB: the default when unset or not a number; 0 for none.
double LimitMiB(const char* variable, double default_mib) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return default_mib;
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(text, &end, 10);
  if (*end != '\0') return default_mib;
  return static_cast<double>(bytes) / (1 << 20);
}

// What the limits allow the driver to hold, MiB; 0: no bound.
double AllowedMiB(int stations) {
  const double connection =
      LimitMiB("VEXLINK_MAX_PENDING_BYTES", kDefaultConnectionMiB);
  const double total = LimitMiB("VEXLINK_MAX_TOTAL_BYTES", kDefaultTotalMiB);
  const double all = connection == 0 ? 0 : connection * stations;
  if (all == 0) return total;
  if (total == 0) return all;
  return std::min(all, total);
}

FloodResult RunOne(const std::string& driver_path, const FlowOptions& options) {
  StationsChild stations;
  std::string error;
  const bool all = options.stations > 1;
  if (!stations.Start(SiblingProgram(kStationsProgram),
                      {std::to_string(options.stations),
                       all ? "flood-all" : "flood",
                       std::to_string(options.seconds),
                       std::to_string(options.send_bytes)},
                      options.stations, kStationsStartMs, &error)) {
    FloodResult failed;
    failed.Fail(error);
    return failed;
  }
  return RunInWorker(
      [&] {
        return RunFlood(driver_path, stations, options.stations,
                        options.seconds);
      },
      options.seconds + kWorkerSpareSeconds);
}

double ThirdGrowthKiB(const FloodResult& r) {
  return static_cast<double>(r.third_peak_rss_kib) -
         static_cast<double>(r.third_start_rss_kib);
}

void PrintRow(const std::string& label, const FloodResult& r) {
  std::printf(
      "| %s | %s | %s | %s B | %s / %s / %s | %s | %s | %s | %s | %s s | "
      "%s |\n",
      label.c_str(), Grouped(static_cast<double>(r.bytes_sent)).c_str(),
      Grouped(static_cast<double>(r.blocks)).c_str(),
      Grouped(static_cast<double>(r.largest_block)).c_str(),
      Grouped(static_cast<double>(r.peak_held_blocks)).c_str(),
      MiBText(static_cast<double>(r.peak_held_bytes) / 1024).c_str(),
      MiBText(static_cast<double>(r.peak_held_counted) / 1024).c_str(),
      MiBText(static_cast<double>(r.start_rss_kib)).c_str(),
      MiBText(static_cast<double>(r.flood_peak_rss_kib)).c_str(),
      MiBText(static_cast<double>(r.peak_rss_kib)).c_str(),
      MiBText(ThirdGrowthKiB(r)).c_str(), Fixed(r.catch_up_seconds, 1).c_str(),
      r.ok ? "yes" : "NO");
}

int Run(const FlowOptions& options) {
  RaiseDescriptorLimit();
  signal(SIGPIPE, SIG_IGN);
  const std::string driver_path = FindDriver(options.driver_path);
  if (options.total_mib > 0) {
    // Read by the driver's VEXNETInit in each worker, which inherits it.
    const unsigned long long mib =
        static_cast<unsigned long long>(options.total_mib);
    const std::string bytes = std::to_string(mib << 20);
    setenv("VEXLINK_MAX_TOTAL_BYTES", bytes.c_str(), 1);
  }
  const double allowed_mib = AllowedMiB(options.stations);
  const double goal_mib = allowed_mib * 1.2;
  std::printf(
      "tcpmsg flood benchmark: driver %s, %d station(s) flooding for %d s "
      "with %d-byte sends, host reading 10 messages/s, total limit %s MiB, "
      "%d run(s), %ld CPUs, load average %s\n\n",
      driver_path.c_str(), options.stations, options.seconds,
      options.send_bytes,
      Fixed(LimitMiB("VEXLINK_MAX_TOTAL_BYTES", kDefaultTotalMiB), 0).c_str(),
      options.runs, sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str());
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
      "most (blocks / bytes / counted) | RSS at start | peak RSS, flood | "
      "peak RSS, with catch-up | RSS growth, last third | catch-up | "
      "every byte, in order |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  std::vector<double> peaks;
  std::vector<double> growths;
  std::vector<double> third_growths;
  bool all_ok = true;
  for (size_t i = 0; i < results.size(); ++i) {
    const FloodResult& r = results[i];
    PrintRow(std::to_string(i + 1), r);
    all_ok = all_ok && r.ok;
    if (r.peak_rss_kib == 0) continue;
    peaks.push_back(static_cast<double>(r.peak_rss_kib));
    growths.push_back(static_cast<double>(r.peak_rss_kib) -
                      static_cast<double>(r.start_rss_kib));
    third_growths.push_back(ThirdGrowthKiB(r));
  }
  const double peak = Median(peaks);
  const double third = Median(third_growths);
  const bool bounded = allowed_mib > 0;
  std::printf(
      "\nmedian of %zu run(s): peak RSS %s (%s above the start); goal "
      "under %s MiB (%s MiB the limits allow + 20%%): %s\n",
      peaks.size(), MiBText(peak).c_str(), MiBText(Median(growths)).c_str(),
      bounded ? Fixed(goal_mib, 1).c_str() : "-",
      bounded ? Fixed(allowed_mib, 1).c_str() : "no limit:",
      peaks.empty() || !bounded ? "not measured"
      : MiB(peak) < goal_mib    ? "met"
                                : "NOT met");
  std::printf(
      "growth over the last third of the flood: %s; flat (at most %s MiB): "
      "%s\n",
      MiBText(third).c_str(),
      bounded ? Fixed(allowed_mib * kFlatShare, 1).c_str() : "-",
      peaks.empty() || !bounded            ? "not measured"
      : MiB(third) <= allowed_mib * kFlatShare ? "yes"
                                               : "NO");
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
