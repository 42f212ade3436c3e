// tcpmsg-host: runs the driver as a host application does. See HostUsage()
// for the command line; exit status 0 when some station was connected, 1
// when none ever was or the run failed, 2 bad usage, 3 the driver (or the
// link library an option needs) could not be loaded.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/stop_signal.h"
#include "tools/common/tool_main.h"
#include "tools/host/driver_library.h"
#include "tools/host/host_options.h"
#include "tools/host/link_stats.h"
#include "tools/host/poller.h"
#include "tools/host/reporter.h"
#include "tools/host/status_display.h"
#include "tools/host/station_endpoint.h"
#include "tools/station/feed.h"
#include "tools/station/message_source.h"
#include "tools/station/station_server.h"

#ifndef TCPMSG_TOOLS_VERSION
#  define TCPMSG_TOOLS_VERSION "unknown"
#endif

namespace {

using tcpmsg_tools::DriverLibrary;
using tcpmsg_tools::HostOptions;

using tcpmsg_tools::kExitFailure;
constexpr int kExitNoDriver = 3;

// The demo station's pace: a few messages a second.
constexpr int kDemoGapMs = 250;

// UDrvOpen writes at most 100 bytes of version text.
constexpr size_t kVersionBytes = 128;

using Clock = std::chrono::steady_clock;

bool FileExists(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return file.good();
}

// --driver PATH, or the first default location that holds a file.
bool LoadDriver(const HostOptions& options, DriverLibrary* driver,
                std::string* error) {
  if (!options.driver_path.empty()) {
    return driver->Load(options.driver_path, error);
  }
  const std::vector<std::string> candidates =
      tcpmsg_tools::DefaultDriverPaths();
  for (const std::string& path : candidates) {
    if (FileExists(path)) return driver->Load(path, error);
  }
  std::string tried;
  for (const std::string& path : candidates) {
    tried += (tried.empty() ? "" : ", ") + path;
  }
  *error = std::string("cannot find the driver ") +
           tcpmsg_tools::DriverFileName() + " (looked for " + tried +
           "); name it with --driver PATH";
  return false;
}

// Sleeps until `until`, in short slices, returning early on a stop request.
// between_slices, when set, runs before each slice.
void WaitUntil(Clock::time_point until,
               const std::function<void()>& between_slices = nullptr) {
  for (;;) {
    if (between_slices) between_slices();
    if (tcpmsg_tools::StopRequested()) return;
    const Clock::time_point now = Clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(
        std::chrono::milliseconds(10), until - now));
  }
}

// The embedded station simulator of --demo: the same server and feed as
// tcpmsg-station, on a free loopback port, on a thread of its own.
class DemoStation {
 public:
  ~DemoStation() { Stop(); }

  bool Start(std::string* error) {
    if (!server_.Start("127.0.0.1", 0, error)) return false;
    source_ = tcpmsg_tools::NewCycleSource(tcpmsg_tools::DemoTexts(), 0);
    thread_ = std::thread([this] {
      tcpmsg_tools::RunFeed(&server_, source_.get(), kDemoGapMs,
                            [this] { return stop_.load(); });
    });
    return true;
  }

  std::string station() const {
    return "127.0.0.1:" + std::to_string(server_.port());
  }

  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    server_.Stop();
  }

 private:
  tcpmsg_tools::StationServer server_;
  std::unique_ptr<tcpmsg_tools::MessageSource> source_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

int Run(const HostOptions& parsed) {
  HostOptions options = parsed;
  tcpmsg_tools::InstallStopHandlers();

  DriverLibrary driver;
  std::string error;
  if (!LoadDriver(options, &driver, &error)) {
    std::fprintf(stderr, "tcpmsg-host: %s\n", error.c_str());
    return kExitNoDriver;
  }
  const tcpmsg_tools::DriverApi& api = driver.api();

  // Our link library hands its trace lines to a function of ours: the
  // driver's lines for --trace, and its own lines about connections for the
  // state lines and the reconnect count. Through the tap the user's
  // VEXLINK_TRACE file is written as well; a library with only the sink
  // (an older one of ours) gives the lines to us alone. Another vendor's
  // link library may have neither.
  const tcpmsg_tools::SetTraceTapFn set_trace_tap = driver.FindTraceTap();
  const tcpmsg_tools::SetTraceSinkFn set_trace_sink =
      set_trace_tap != nullptr ? nullptr : driver.FindTraceSink();
  if (options.trace && set_trace_tap == nullptr &&
      set_trace_sink == nullptr) {
    std::fprintf(stderr,
                 "tcpmsg-host: --trace: the link library that %s loaded "
                 "has no VEXNETSetTraceTap or VEXNETSetTraceSink\n",
                 driver.path().c_str());
    return kExitNoDriver;
  }

  // The link library reads VEXLINK_FRAMING when the driver opens it.
  if (!options.framing.empty()) {
    if (!driver.LinkLibraryFrames()) {
      std::fprintf(stderr,
                   "tcpmsg-host: %s: the link library that %s loaded cuts "
                   "no lines (it is not ours, or older: no VEXNETGetStats)\n",
                   options.framing == "lines" ? "--lines" : "--framing",
                   driver.path().c_str());
      return kExitNoDriver;
    }
    tcpmsg_tools::SetLinkVariable("VEXLINK_FRAMING", options.framing);
  }

  if (options.version) {
    const DriverConfig config = tcpmsg_tools::MakeDriverConfig(options);
    char version[kVersionBytes] = {};
    int status = 0;
    api.UDrvOpen(0, &config, version, &status);
    api.UDrvClose();
    std::printf("tcpmsg-host %s\ndriver %s version %s\n", TCPMSG_TOOLS_VERSION,
                driver.path().c_str(), version);
    return 0;
  }

  DemoStation demo;
  if (options.demo) {
    if (!demo.Start(&error)) {
      std::fprintf(stderr, "tcpmsg-host: --demo: %s\n", error.c_str());
      return kExitFailure;
    }
    options.stations.push_back(demo.station());
  }

  std::unique_ptr<tcpmsg_tools::Reporter> reporter =
      options.json ? tcpmsg_tools::NewJsonReporter(stdout)
                   : tcpmsg_tools::NewHumanReporter(stdout);
  // --status: the table takes the terminal, and the event lines and trace
  // lines give way to it; off a terminal they go on between the blocks.
  std::unique_ptr<tcpmsg_tools::StatusDisplay> status_display;
  bool on_screen = false;
  if (options.status) {
    status_display = std::make_unique<tcpmsg_tools::StatusDisplay>(
        options.stations, reporter.get(), driver.FindGetStats(), options.json,
        std::chrono::seconds(options.status_interval_s));
    on_screen = status_display->Start();
  }
  tcpmsg_tools::PollObserver* observer =
      status_display ? static_cast<tcpmsg_tools::PollObserver*>(
                           status_display.get())
                     : reporter.get();

  tcpmsg_tools::LinkEventQueue link_events;
  tcpmsg_tools::TraceTap tap;
  tap.events = &link_events;
  tap.show = options.trace && !on_screen ? reporter.get() : nullptr;
  if (set_trace_tap != nullptr) {
    set_trace_tap(&tcpmsg_tools::TraceTapSink, &tap);
  } else if (set_trace_sink != nullptr) {
    set_trace_sink(&tcpmsg_tools::TraceTapSink, &tap);
  }

  const DriverConfig config = tcpmsg_tools::MakeDriverConfig(options);
  char version[kVersionBytes] = {};
  int status = 0;
  api.UDrvOpen(0, &config, version, &status);
  reporter->OnOpen(driver.path(), version);
  if (options.demo) {
    reporter->OnInfo("demo station listening on " + demo.station());
  }
  for (const std::string& warning : options.warnings) {
    reporter->OnWarning(warning);
  }
  for (const std::vector<std::string>& group :
       tcpmsg_tools::SharedEndpoints(options.stations)) {
    reporter->OnWarning(tcpmsg_tools::SharedEndpointWarning(group));
  }

  tcpmsg_tools::Poller poller(api, options.stations, options.header,
                              observer, &link_events,
                              [] { return tcpmsg_tools::StopRequested(); });
  tcpmsg_tools::LinkStats link_stats(driver.FindGetStats());
  poller.SetNextTry([&link_stats](const std::string& endpoint) {
    return link_stats.NextTryMs(endpoint);
  });
  const auto interval = std::chrono::milliseconds(options.interval_ms);
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      options.duration_s > 0
          ? start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(options.duration_s))
          : Clock::time_point::max();
  uint64_t total = 0;
  Clock::time_point next_poll = start;
  std::function<void()> tick;
  if (status_display) tick = [&] { status_display->Tick(poller.stats()); };
  while (!tcpmsg_tools::StopRequested()) {
    const uint64_t budget =
        options.count != 0 ? options.count - total : UINT64_MAX;
    total += poller.PollOnce(budget);
    if (options.count != 0 && total >= options.count) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    // A poll that overran its interval is not made up for with a burst.
    next_poll = std::max(next_poll + interval, now);
    WaitUntil(std::min(next_poll, deadline), tick);
  }
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  // The link library's figures end with UDrvClose; the summary follows the
  // table.
  if (status_display) status_display->Finish(poller.stats());

  std::vector<double> connected_seconds;
  for (const tcpmsg_tools::StationStats& station : poller.stats()) {
    connected_seconds.push_back(
        std::chrono::duration<double>(poller.ConnectedTime(station)).count());
  }

  api.UDrvClose();
  if (set_trace_tap != nullptr) set_trace_tap(nullptr, nullptr);
  if (set_trace_sink != nullptr) set_trace_sink(nullptr, nullptr);
  demo.Stop();
  bool any_connected = false;
  for (size_t i = 0; i < poller.stats().size(); ++i) {
    const tcpmsg_tools::StationStats& station = poller.stats()[i];
    reporter->OnSummary(station, seconds, connected_seconds[i]);
    any_connected |= station.ever_connected;
  }
  // A run that never reached a station is a failure, however it ended.
  return any_connected ? 0 : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  return tcpmsg_tools::RunToolMain(
      "tcpmsg-host", argc, argv, [](const std::vector<std::string>& args) {
        HostOptions options;
        std::string error;
        if (!tcpmsg_tools::ParseHostOptions(args, &options, &error)) {
          return tcpmsg_tools::ReportUsageError("tcpmsg-host", error,
                                                tcpmsg_tools::HostUsageHint());
        }
        if (options.help) {
          std::fputs(tcpmsg_tools::HostUsage().c_str(), stdout);
          return 0;
        }
        return Run(options);
      });
}
