// tcpmsg-station: the station simulator. See StationUsage() for the command
// line; exit status 0 done, 1 failure, 2 bad usage.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/clock_text.h"
#include "tools/common/stop_signal.h"
#include "tools/common/tool_main.h"
#include "tools/station/feed.h"
#include "tools/station/message_source.h"
#include "tools/station/station_options.h"
#include "tools/station/station_server.h"

#ifndef TCPMSG_TOOLS_VERSION
// Stands in when the build does not define the version itself; --version prints it.
#  define TCPMSG_TOOLS_VERSION "unknown"
#endif

namespace {

using tcpmsg_tools::StationOptions;

using tcpmsg_tools::kExitFailure;

// Lines from the main thread and from the server's I/O thread, each whole
// and flushed at once, so a reader of a pipe sees them as they happen.
std::mutex g_print_mu;
void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_print_mu);
  // The time string is a temporary that lives until the whole printf call is done, so its c_str()
  // stays valid there.
  std::printf("%s  %s\n",
              tcpmsg_tools::LocalTimeOfDay(std::chrono::system_clock::now())
                  .c_str(),
              line.c_str());
  std::fflush(stdout);
}

// Builds the source, then starts the server, then feeds one from the other. A file that cannot be
// opened therefore ends the run before a port is taken.
int Run(const StationOptions& options) {
  tcpmsg_tools::InstallStopHandlers();

  std::unique_ptr<tcpmsg_tools::MessageSource> source;
  if (options.has_text) {
    source = tcpmsg_tools::NewCounterSource(options.text, options.count);
  } else if (!options.file.empty()) {
    // Binary mode passes line ends through unchanged; the line source strips "\n" or "\r\n"
    // itself.
    auto file = std::make_unique<std::ifstream>(options.file,
                                                std::ios::binary);
    if (!file->is_open()) {
      std::fprintf(stderr, "tcpmsg-station: cannot open %s\n",
                   options.file.c_str());
      return kExitFailure;
    }
    // The stream now belongs to the source and its detached reading thread, which may still be
    // using it after the source is gone.
    source = tcpmsg_tools::NewLineSource(std::move(file), options.file);
  } else {
    source = tcpmsg_tools::NewStdinLineSource();
  }

  tcpmsg_tools::StationServer server(&PrintLine);
  std::string error;
  if (!server.Start(options.listen, options.port, &error)) {
    std::fprintf(stderr, "tcpmsg-station: %s\n", error.c_str());
    return kExitFailure;
  }
  // port() is the port actually bound, so with --port 0 this line is where a user learns which one
  // was picked.
  PrintLine("listening on " + server.address() + ":" +
            std::to_string(server.port()));

  tcpmsg_tools::FeedShape shape;
  shape.end = options.EolBytes();
  shape.burst = options.burst;
  const tcpmsg_tools::FeedResult result = tcpmsg_tools::RunFeed(
      &server, source.get(), options.EffectiveEveryMs(),
      [] { return tcpmsg_tools::StopRequested(); }, shape);
  // Stop() joins the I/O thread, so the disconnect lines are printed before the reason goes to
  // stderr.
  if (!result.error.empty()) {
    server.Stop();
    std::fprintf(stderr, "tcpmsg-station: %s\n", result.error.c_str());
    return kExitFailure;
  }
  // An exhausted source does not end the station: clients stay connected until a stop is
  // requested, which this loop notices within about 20 ms.
  if (result.ended) {
    PrintLine("source ended after " + std::to_string(result.sent) +
              (result.sent == 1 ? " message" : " messages") +
              "; Ctrl-C stops");
    while (!tcpmsg_tools::StopRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Stopping first keeps "stopped after" the last line, behind the line for each client still
  // connected.
  server.Stop();
  PrintLine("stopped after " + std::to_string(result.sent) +
            (result.sent == 1 ? " message" : " messages"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return tcpmsg_tools::RunToolMain(
      "tcpmsg-station", argc, argv, [](const std::vector<std::string>& args) {
        StationOptions options;
        std::string error;
        if (!tcpmsg_tools::ParseStationOptions(args, &options, &error)) {
          return tcpmsg_tools::ReportUsageError(
              "tcpmsg-station", error, tcpmsg_tools::StationUsageHint());
        }
        // Help is tested before version, so it wins when both are given.
        if (options.help) {
          std::fputs(tcpmsg_tools::StationUsage().c_str(), stdout);
          return 0;
        }
        if (options.version) {
          std::printf("tcpmsg-station %s\n", TCPMSG_TOOLS_VERSION);
          return 0;
        }
        return Run(options);
      });
}
