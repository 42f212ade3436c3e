// tcpmsg_bench_flood_crowd: whether one flooding station delays the others,
// on loopback.
//
//   tcpmsg_bench_flood_crowd [--stations N] [--seconds S] [--runs R]
//                            [--poll-ms P] [--driver PATH]
//
// N stations (default 1,000) in a stations' process of their own
// (tcpmsg_bench_flow_stations): station 0 floods 1-byte sends flat out,
// Nagle off; the other N - 1 each send a timed message every 100 ms, which
// carries its CLOCK_MONOTONIC send time. A worker forked from this process
// loads the driver by path as a host does, connects every station, and
// polls them in turn: each pass a read start on every station, then read
// finishes until its queue is empty, a pass starting at most every P ms
// (default 5). Each timed message's latency runs from its send to the read
// finish that hands it to the host; the driver gives its text back to the
// link library inside that read finish, where this program's VEXNETFree
// sees it whole (bench/flow/free_tap.h) and takes the time.
//
// The flooder is read at most 10 messages a second, as by a host that has
// fallen behind it (tcpmsg_bench_flood): that is the load backpressure is
// for, its holdings reach the link library's limit and it is paused, and
// the question is whether the others then flow as if it were silent. Read
// like the others, its millions of 1-byte messages would instead measure
// the host's own read loop, which the driver cannot spare the others.
//
// Runs alternate, idle then flooding, R times each (default 3), each with
// fresh stations and a fresh worker: "idle" is the same with station 0
// connected and silent. After the S seconds (default 20) of sending, the
// host reads what is left, the flooder flat out, and the run is checked:
// every timed station's messages in sequence without a gap and all of them
// read, the flood stream read whole and in order
// (bench/flow/flood_main.cc), and the bytes handed to the driver all read.
//
// Each station takes a descriptor on either side; both raise their soft
// limit to the hard one.

#include <signal.h>
#include <sys/resource.h>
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
#include "bench/flow/crowd_run.h"
#include "bench/flow/flow_options.h"
#include "tools/common/tool_main.h"

namespace tcpmsg_bench {
namespace {

constexpr char kTool[] = "tcpmsg_bench_flood_crowd";
constexpr char kStationsProgram[] = "tcpmsg_bench_flow_stations";
constexpr int kStationsStartMs = 60000;
// A run's bound beyond its sending: connecting, reading what is left.
constexpr int kWorkerSpareSeconds = 900;
// Descriptors besides the stations' own.
constexpr rlim_t kSpareDescriptors = 64;

const char kUsage[] =
    "usage: tcpmsg_bench_flood_crowd [options]\n"
    "\n"
    "Timed stations send a message every 100 ms while one more station\n"
    "floods (or, interleaved, stays idle); the host polls them all through\n"
    "the driver. Prints the timed messages' latency either way.\n"
    "\n"
    "  --stations N   stations, the flooder included (default 1000)\n"
    "  --seconds S    seconds of sending per run (default 20)\n"
    "  --runs R       runs of each kind (default 3)\n"
    "  --poll-ms P    a pass over the stations at most every P ms (default 5)\n"
    "  --driver PATH  the driver (default: libtcpmsg.so in ../driver/)\n";

// False when this process may not open a descriptor per station.
bool EnoughDescriptors(int stations, std::string* error) {
  RaiseDescriptorLimit();
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 ||
      files.rlim_cur >= static_cast<rlim_t>(stations) + kSpareDescriptors) {
    return true;
  }
  *error = std::to_string(stations) + " stations need " +
           std::to_string(stations + kSpareDescriptors) +
           " descriptors; this process may open " +
           std::to_string(files.rlim_cur);
  return false;
}

CrowdResult RunOne(const std::string& driver_path, const FlowOptions& options,
                   bool flooding) {
  StationsChild stations;
  std::string error;
  if (!stations.Start(
          SiblingProgram(kStationsProgram),
          {std::to_string(options.stations), flooding ? "flood" : "idle",
           std::to_string(options.seconds)},
          options.stations, kStationsStartMs, &error)) {
    CrowdResult failed;
    failed.Fail(error);
    return failed;
  }
  CrowdSettings settings;
  settings.seconds = options.seconds;
  settings.poll_ms = options.poll_ms;
  return RunInWorker([&] { return RunCrowd(driver_path, stations, settings); },
                     options.seconds + kWorkerSpareSeconds);
}

std::string Millis(double us) { return Fixed(us / 1000, 2) + " ms"; }

std::string Describe(const Latency& l) {
  if (l.count == 0) return "none";
  return Millis(l.median_us) + " median, " + Millis(l.p99_us) + " p99, " +
         Millis(l.max_us) + " max";
}

std::string DescribeRun(const char* kind, int run, const CrowdResult& r) {
  if (!r.ok)
    return std::string(kind) + " run " + std::to_string(run) +
           ": FAILED: " + r.error;
  return std::string(kind) + " run " + std::to_string(run) + ": latency " +
         Describe(r.latency) + "; from " + Fixed(kSettleSeconds, 0) + " s on " +
         Describe(r.settled_latency) + "; " +
         Grouped(static_cast<double>(r.timed_read)) + " timed messages, " +
         Grouped(static_cast<double>(r.flood_bytes)) + " flood bytes (" +
         Grouped(static_cast<double>(r.flood_reads)) +
         " read while sending), " + Grouped(static_cast<double>(r.passes)) +
         " passes, connected in " + Fixed(r.connect_seconds, 2) + " s";
}

// Median over the runs that passed of a count.
double MedianOf(const std::vector<CrowdResult>& runs,
                uint64_t CrowdResult::*count) {
  std::vector<double> values;
  for (const CrowdResult& r : runs) {
    if (r.ok) values.push_back(static_cast<double>(r.*count));
  }
  return Median(values);
}

// A latency (all timed messages, or the settled ones) and one of its
// figures.
using LatencyOf = Latency CrowdResult::*;
using LatencyFigure = double Latency::*;

// Median of flooding ÷ idle, run by run (each flooding run against the
// idle run just before it), over the pairs that passed.
std::string RatioCell(const std::vector<CrowdResult>& idle,
                      const std::vector<CrowdResult>& flooding,
                      LatencyOf latency, LatencyFigure figure) {
  std::vector<double> ratios;
  for (size_t i = 0; i < idle.size() && i < flooding.size(); ++i) {
    const Latency& base = idle[i].*latency;
    const Latency& flooded = flooding[i].*latency;
    if (idle[i].ok && flooding[i].ok && base.*figure > 0) {
      ratios.push_back(flooded.*figure / base.*figure);
    }
  }
  return ratios.empty() ? "-" : Fixed(Median(ratios), 2);
}

// Medians over the runs that passed of a latency's figures: "median |
// p99 | max".
std::string LatencyCells(const std::vector<CrowdResult>& runs,
                         LatencyOf latency) {
  const auto cell = [&](LatencyFigure figure) {
    std::vector<double> values;
    for (const CrowdResult& r : runs) {
      if (r.ok && (r.*latency).count > 0)
        values.push_back((r.*latency).*figure);
    }
    return values.empty() ? std::string("-") : Millis(Median(values));
  };
  return cell(&Latency::median_us) + " | " + cell(&Latency::p99_us) + " | " +
         cell(&Latency::max_us);
}

std::string MiBCell(double bytes) { return Fixed(bytes / 1048576, 1) + " MiB"; }

void PrintRow(const char* kind, const std::vector<CrowdResult>& runs) {
  size_t passed = 0;
  for (const CrowdResult& r : runs) passed += r.ok ? 1 : 0;
  std::printf(
      "| %s | %s | %s | %s | %s | %s | %s | %zu of %zu |\n", kind,
      LatencyCells(runs, &CrowdResult::latency).c_str(),
      LatencyCells(runs, &CrowdResult::settled_latency).c_str(),
      Grouped(MedianOf(runs, &CrowdResult::timed_read)).c_str(),
      Grouped(MedianOf(runs, &CrowdResult::flood_bytes)).c_str(),
      MiBCell(MedianOf(runs, &CrowdResult::peak_held_bytes)).c_str(),
      MiBCell(MedianOf(runs, &CrowdResult::peak_rss_kib) * 1024).c_str(),
      passed, runs.size());
}

int Run(const FlowOptions& options) {
  std::string error;
  if (!EnoughDescriptors(options.stations, &error)) {
    std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return tcpmsg_tools::kExitFailure;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string driver_path = FindDriver(options.driver_path);
  std::printf(
      "tcpmsg flood-in-a-crowd benchmark: driver %s, %d stations "
      "(1 flooding or idle, %d timed at 10 messages/s), %d s per run, "
      "%d run(s) of each, a pass at most every %d ms, %ld CPUs, load "
      "average %s\n\n",
      driver_path.c_str(), options.stations, options.stations - 1,
      options.seconds, options.runs, options.poll_ms,
      sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str());
  std::fflush(stdout);

  std::vector<CrowdResult> idle;
  std::vector<CrowdResult> flooding;
  for (int run = 1; run <= options.runs; ++run) {
    for (bool flood : {false, true}) {
      std::vector<CrowdResult>& runs = flood ? flooding : idle;
      runs.push_back(RunOne(driver_path, options, flood));
      const std::string line =
          DescribeRun(flood ? "flooding" : "idle", run, runs.back());
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  const std::string settled = Fixed(kSettleSeconds, 0) + " s on";
  std::printf(
      "Timed messages, send to host read (medians over the runs); "
      "\"from %s\": those sent from then on\n\n"
      "| station 0 | median | p99 | max | median, from %s | p99, "
      "from %s | max, from %s | timed messages | flood bytes | "
      "driver held at most | peak RSS | runs passed |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n",
      settled.c_str(), settled.c_str(), settled.c_str(), settled.c_str());
  PrintRow("idle", idle);
  PrintRow("flooding", flooding);
  std::printf(
      "\nflooding ÷ idle, run by run: median %s, p99 %s; from %s: median "
      "%s, p99 %s\n",
      RatioCell(idle, flooding, &CrowdResult::latency, &Latency::median_us)
          .c_str(),
      RatioCell(idle, flooding, &CrowdResult::latency, &Latency::p99_us)
          .c_str(),
      settled.c_str(),
      RatioCell(idle, flooding, &CrowdResult::settled_latency,
                &Latency::median_us)
          .c_str(),
      RatioCell(idle, flooding, &CrowdResult::settled_latency, &Latency::p99_us)
          .c_str());
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
  bool all_ok = true;
  for (const CrowdResult& r : idle) all_ok = all_ok && r.ok;
  for (const CrowdResult& r : flooding) all_ok = all_ok && r.ok;
  return all_ok ? 0 : tcpmsg_tools::kExitFailure;
}

}  // namespace
}  // namespace tcpmsg_bench

int main(int argc, char** argv) {
  using namespace tcpmsg_bench;
  FlowOptions defaults;
  defaults.crowd = true;
  defaults.stations = 1000;
  defaults.seconds = 20;
  defaults.runs = 3;
  return BenchMain(kTool, kUsage, argc, argv, defaults, &ParseFlowOptions,
                   &Run);
}
