// tcpmsg-host's command line: what it accepts, the usage text, and the
// DriverConfig record built from it.

#ifndef TCPMSG_TOOLS_HOST_HOST_OPTIONS_H_
#define TCPMSG_TOOLS_HOST_HOST_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "udrv.h"

namespace tcpmsg_tools {

struct HostOptions {
  std::string driver_path;  // empty: DefaultDriverPaths()
  std::string header = "RX";
  int interval_ms = 100;
  int watchdog_s = 0;        // 0: no port watchdog
  int reply_timeout_ms = 0;  // 0: the link library's own connect timeout
  int frame_gap_ms = 0;
  uint64_t count = 0;        // 0: no limit
  double duration_s = 0;     // 0: no limit
  std::string framing;  // --lines ("lines") or --framing RULE; empty: none
  bool trace = false;
  bool json = false;
  bool demo = false;
  bool status = false;         // --status: the live table
  int status_interval_s = 10;  // off a terminal, figures this often
  bool help = false;
  bool version = false;
  std::string stations_file;  // --stations-file; its names join stations
  std::vector<std::string> stations;
  // What the parse noticed and let pass (a name given twice through the
  // stations file), for the tool to show once it runs.
  std::vector<std::string> warnings;
};

// Parses the arguments after the program name, and reads the stations
// file when one is named. Returns false with a one-line reason in *error.
// With --help or --version, only the options' values are checked.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* out,
                      std::string* error);

// Checks a station name as the driver splits it: a host, optionally a colon
// and a decimal port 1..65535; no spaces or control characters.
bool ValidStationName(const std::string& name, std::string* why);

// The configuration record for UDrvOpen: zero but for the three fields the
// driver reads.
DriverConfig MakeDriverConfig(const HostOptions& options);

// The --help text, ending in a newline.
std::string HostUsage();

// The usage line and where to read more, for a bad command line.
std::string HostUsageHint();

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_HOST_OPTIONS_H_
