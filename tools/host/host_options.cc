#include "tools/host/host_options.h"

#include <cctype>
#include <cstring>

#include "tools/common/number_arg.h"
#include "tools/common/option_reader.h"

namespace tcpmsg_tools {
namespace {

// The driver turns the watchdog into milliseconds in a 32-bit int.
constexpr long long kMaxWatchdogSeconds = 2147483;
constexpr long long kMaxIntervalMs = 3600000;
constexpr double kMaxDurationSeconds = 365.0 * 24 * 3600;
constexpr long long kMaxStatusIntervalSeconds = 86400;

}  // namespace

bool ValidStationName(const std::string& name, std::string* why) {
  if (name.empty()) {
    *why = "empty station name";
    return false;
  }
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      *why = "station name '" + name + "' holds a space or control character";
      return false;
    }
  }
  const size_t colon = name.find(':');
  if (colon == 0) {
    *why = "station name '" + name + "' has no host before the colon";
    return false;
  }
  if (colon != std::string::npos) {
    long long port = 0;
    if (!ParseInteger(name.substr(colon + 1), 1, 65535, &port) ||
        !std::isdigit(static_cast<unsigned char>(name[colon + 1]))) {
      *why = "station name '" + name +
             "': the port after the colon must be a number 1..65535";
      return false;
    }
  }
  return true;
}

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* out,
                      std::string* error) {
  HostOptions options;
  bool positional_only = false;
  OptionReader reader(args, error);
  while (reader.Next()) {
    if (positional_only || !reader.is_option()) {
      options.stations.push_back(reader.arg());
      continue;
    }
    if (reader.arg() == "--") {
      positional_only = true;
      continue;
    }
    const std::string& name = reader.name();
    std::string value;
    bool ok = true;
    if (name == "--help" || name == "-h") {
      ok = reader.TakeFlag(&options.help);
      if (ok) break;
    } else if (name == "--version") {
      ok = reader.TakeFlag(&options.version);
      if (ok) break;
    } else if (name == "--driver") {
      ok = reader.TakeNonEmpty("a path", &options.driver_path);
    } else if (name == "--header") {
      ok = reader.TakeValue(&value);
      if (ok) {
        std::string upper = value;
        for (char& c : upper) {
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (upper != "RX" && upper != "TX") {
          *error = "--header takes RX or TX, not '" + value + "'";
          ok = false;
        }
        options.header = upper;
      }
    } else if (name == "--interval") {
      ok = reader.TakeInteger(1, kMaxIntervalMs, &options.interval_ms);
    } else if (name == "--watchdog") {
      ok = reader.TakeInteger(0, kMaxWatchdogSeconds, &options.watchdog_s);
    } else if (name == "--reply-timeout") {
      ok = reader.TakeInteger(0, 65535, &options.reply_timeout_ms);
    } else if (name == "--frame-gap") {
      ok = reader.TakeInteger(0, 65535, &options.frame_gap_ms);
    } else if (name == "--count") {
      long long parsed = 0;
      ok = reader.TakeValue(&value);
      if (ok && !ParseInteger(value, 1, 1000000000000LL, &parsed)) {
        *error = "--count takes a number of messages from 1, not '" + value +
                 "'";
        ok = false;
      }
      options.count = static_cast<uint64_t>(parsed);
    } else if (name == "--duration") {
      ok = reader.TakeValue(&value);
      if (ok && !ParseSeconds(value, kMaxDurationSeconds,
                              &options.duration_s)) {
        *error = "--duration takes a number of seconds above 0, not '" +
                 value + "'";
        ok = false;
      }
    } else if (name == "--trace") {
      ok = reader.TakeFlag(&options.trace);
    } else if (name == "--json") {
      ok = reader.TakeFlag(&options.json);
    } else if (name == "--demo") {
      ok = reader.TakeFlag(&options.demo);
    } else if (name == "--status") {
      ok = reader.TakeFlag(&options.status);
    } else if (name == "--status-interval") {
      ok = reader.TakeInteger(1, kMaxStatusIntervalSeconds,
                              &options.status_interval_s);
    } else {
      ok = reader.Unknown();
    }
    if (!ok) return false;
  }

  if (!options.help && !options.version) {
    if (options.stations.empty() && !options.demo) {
      *error = "no station given (name one, or use --demo)";
      return false;
    }
    for (size_t i = 0; i < options.stations.size(); ++i) {
      std::string why;
      if (!ValidStationName(options.stations[i], &why)) {
        *error = why;
        return false;
      }
      for (size_t j = 0; j < i; ++j) {
        if (options.stations[j] == options.stations[i]) {
          *error = "station " + options.stations[i] + " is given twice";
          return false;
        }
      }
    }
  }
  *out = options;
  return true;
}

DriverConfig MakeDriverConfig(const HostOptions& options) {
  DriverConfig config;
  std::memset(&config, 0, sizeof config);
  config.ReplyTimeoutMs = static_cast<uint16_t>(options.reply_timeout_ms);
  config.FrameGapMs = static_cast<uint16_t>(options.frame_gap_ms);
  config.WatchdogSeconds = options.watchdog_s;
  return config;
}

std::string HostUsage() {
  return
      "usage: tcpmsg-host [options] STATION...\n"
      "\n"
      "Loads the tcpmsg driver as a host application does and runs a read\n"
      "cycle against every STATION (host, or host:port; port 4660 when none\n"
      "is given) every interval, printing each message the driver delivers\n"
      "and every change of a station's state (with the reason, and every\n"
      "reconnect, where our link library traces them). Ctrl-C stops it\n"
      "cleanly and prints a summary per station.\n"
      "\n"
      "options:\n"
      "  --driver PATH        the driver library (default: beside this\n"
      "                       program, then ../driver/ relative to it,\n"
      "                       then the installed library folder)\n"
      "  --header RX|TX       header of the read cycles (default RX)\n"
      "  --interval MS        time between polls (default 100)\n"
      "  --watchdog S         port watchdog in seconds (default 0: off)\n"
      "  --reply-timeout MS   link timeout and write reply limit (default 0:\n"
      "                       the link library's own)\n"
      "  --frame-gap MS       byte-wise reception framing gap (default 0);\n"
      "                       no effect with our link library, which\n"
      "                       delivers whole blocks, never single bytes\n"
      "  --count N            stop after N messages in all\n"
      "  --duration S         stop after S seconds\n"
      "  --trace              show the driver's and the link library's\n"
      "                       trace lines\n"
      "  --json               one JSON object a line per event\n"
      "  --demo               also start a station simulator on a free\n"
      "                       loopback port and read from it\n"
      "  --status             a live table of every station on a terminal\n"
      "                       (redrawn every second, q quits), in place of\n"
      "                       the event lines; off a terminal the same\n"
      "                       figures as a block of lines (with --json,\n"
      "                       \"stats\" events) every --status-interval\n"
      "  --status-interval S  seconds between those blocks (default 10)\n"
      "  --help               this text\n"
      "  --version            the tool's and the driver's versions\n"
      "\n"
      "exit status: 0 done, 1 failure, 2 bad usage, 3 driver not loaded\n";
}

}  // namespace tcpmsg_tools
