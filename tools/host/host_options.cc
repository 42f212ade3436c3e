/*
 * Turns the command line of tcpmsg-host into a HostOptions and supplies its help text.
 * DescribeHostCommandLine is the one table of options, used by both the parser and HostUsage, so a
 * change there reaches both. ParseHostOptions fills a local HostOptions, merges --lines into the
 * framing rule, checks the stations and adds those of the file, and hands the result over only
 * once everything has passed. MakeDriverConfig then converts the checked numbers for the driver
 * and relies on the limits set in that table.
 */
#include "tools/host/host_options.h"

#include <cctype>
#include <cstring>
#include <set>

#include "tools/common/command_line.h"
#include "tools/common/number_arg.h"
#include "tools/host/stations_file.h"

namespace tcpmsg_tools {
namespace {

// The driver turns the watchdog into milliseconds in a 32-bit int.
constexpr long long kMaxWatchdogSeconds = 2147483;
// These limits are one hour in milliseconds, 365 days (31,536,000 s) and, for the status interval,
// one day in seconds.
constexpr long long kMaxIntervalMs = 3600000;
constexpr double kMaxDurationSeconds = 365.0 * 24 * 3600;
constexpr long long kMaxCount = 1000000000000LL;
constexpr long long kMaxStatusIntervalSeconds = 86400;

// Read by our link library when the driver opens it (VEXLINK_TRACE* at its
// first trace line); another vendor's reads none of them.
const char kLinkEnvironment[] =
    "  VEXLINK_TRACE           the trace file, appended to; - for standard\n"
    "                          error (tcpmsg-host still writes it)\n"
    "  VEXLINK_TRACE_MAX_BYTES\n"
    "                          size at which the trace file moves to\n"
    "                          <name>.1 (default 67108864; 0: no limit)\n"
    "  VEXLINK_MAX_PENDING_BLOCKS\n"
    "                          texts one connection may hold unread before\n"
    "                          it is paused (default 100000; 0: no limit)\n"
    "  VEXLINK_MAX_PENDING_BYTES\n"
    "                          what one connection's unread texts may cost\n"
    "                          (default 67108864; 0: no limit)\n"
    "  VEXLINK_MAX_TOTAL_BYTES\n"
    "                          what all unread texts together may cost\n"
    "                          (default 268435456; 0: no limit)\n"
    "  VEXLINK_FRAMING         blocks (default: one read is one message) or\n"
    "                          lines (one line is one message), for every\n"
    "                          station or per port or endpoint, as in\n"
    "                          lines:4660,5000-5010 or lines:scale1:4001;\n"
    "                          --lines and --framing set it\n"
    "  VEXLINK_LINE_FLUSH_MS   with lines: a line without its end becomes a\n"
    "                          message this long after its first byte\n"
    "                          (default 500, kept within 50..900)\n"
    "  VEXLINK_RETRY_MAX_MS    the longest wait before a station is tried\n"
    "                          again (at least 100)\n"
    "  VEXLINK_METRICS         a file rewritten every 10 s with every\n"
    "                          station's figures in the Prometheus text\n"
    "                          format\n";

// The text is printed as it stands, so an option renamed in DescribeHostCommandLine has to be
// renamed here by hand too.
const char kHostExamples[] =
    "The driver against its own station simulator:\n"
    "  $ tcpmsg-host --demo --count 3\n"
    "\n"
    "Two devices, a 30 s watchdog, a poll every 250 ms:\n"
    "  $ tcpmsg-host --watchdog 30 --interval 250 plc1 plc2:4001\n"
    "\n"
    "100 messages of one device as JSON lines:\n"
    "  $ tcpmsg-host --json --count 100 10.0.0.7:4001 > messages.jsonl\n";

// Shared by the full help and the short hint, so that the two show the same usage line.
const char kHostUsage[] = "tcpmsg-host [options] STATION...";

// The option list is not part of this text; it comes from the descriptions in
// DescribeHostCommandLine.
HelpText HostHelpText() {
  HelpText help;
  help.usage = kHostUsage;
  help.description =
      "Loads the tcpmsg driver as a host application does and runs a read\n"
      "cycle against every STATION (host, or host:port; port 4660 when none\n"
      "is given) every interval, printing each message the driver delivers\n"
      "and every change of a station's state (with the reason, and every\n"
      "reconnect, where our link library traces them). Ctrl-C stops it\n"
      "cleanly and prints a summary per station.\n";
  help.environment = kLinkEnvironment;
  help.exit_status =
      "  0    the run ended (--count, --duration, Ctrl-C, SIGTERM) and some\n"
      "       station was connected at some time\n"
      "  1    the run ended and no station was ever connected, or it failed\n"
      "  2    bad usage\n"
      "  3    the driver could not be loaded (or, for --trace, --lines and\n"
      "       --framing, it did not load our link library)\n";
  help.examples = kHostExamples;
  return help;
}

}  // namespace

// Used for names from the command line and from the stations file, so both obey the same rules.
// *why is written only on failure and does not say where the name came from; AddStationsFile puts
// the file and line in front.
bool ValidStationName(const std::string& name, std::string* why) {
  if (name.empty()) {
    *why = "empty station name";
    return false;
  }
  for (char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      *why = "station name '" + name + "' holds a space or control character";
      return false;
    }
  }
  // Only the first colon counts, and what follows it must be the port. A name such as "::1"
  // therefore fails at the next check, having no host before its colon.
  const size_t colon = name.find(':');
  if (colon == 0) {
    *why = "station name '" + name + "' has no host before the colon";
    return false;
  }
  if (colon != std::string::npos) {
    long long port = 0;
    // The digit test refuses a port that starts with a sign, such as "plc1:+80", whatever
    // ParseInteger accepts. For "plc1:" the index equals the string's length, where std::string
    // yields a zero character, so the read is valid and the test fails.
    if (!ParseInteger(name.substr(colon + 1), 1, 65535, &port) ||
        !std::isdigit(static_cast<unsigned char>(name[colon + 1]))) {
      *why = "station name '" + name +
             "': the port after the colon must be a number 1..65535";
      return false;
    }
  }
  return true;
}

namespace {

// The options, bound to *options; shared by the parser and the usage text.
void DescribeHostCommandLine(CLI::App* app, HostOptions* options) {
  // The options are bound by pointer into *options, which therefore has to outlive the app.
  SetUpCommandLine(app, HostHelpText());
  app->add_option("STATION", options->stations);
  app->add_option("--driver", options->driver_path,
                  "the driver library (default: beside this\n"
                  "program, then ../driver/ relative to it,\n"
                  "then the installed library folder)")
      ->type_name("PATH")
      ->transform(NonEmpty("a path"));
  app->add_option("--header", options->header,
                  "header of the read cycles (default RX)")
      ->type_name("RX|TX")
      ->transform(OneOfWords({"RX", "TX"}));
  app->add_option("--interval", options->interval_ms,
                  "time between polls (default 100)")
      ->type_name("MS")
      ->transform(WholeNumber(1, kMaxIntervalMs));
  app->add_option("--watchdog", options->watchdog_s,
                  "port watchdog in seconds (default 0: off)")
      ->type_name("S")
      ->transform(WholeNumber(0, kMaxWatchdogSeconds));
  // MakeDriverConfig casts this value and the frame gap to uint16_t, so 65535 is the largest that
  // survives; 65536 would become 0.
  app->add_option("--reply-timeout", options->reply_timeout_ms,
                  "link timeout and write reply limit (default 0:\n"
                  "the link library's own)")
      ->type_name("MS")
      ->transform(WholeNumber(0, 65535));
  app->add_option("--frame-gap", options->frame_gap_ms,
                  "byte-wise reception framing gap (default 0);\n"
                  "no effect with our link library, which\n"
                  "delivers whole blocks, never single bytes")
      ->type_name("MS")
      ->transform(WholeNumber(0, 65535));
  app->add_option("--count", options->count, "stop after N messages in all")
      ->type_name("N")
      ->transform(WholeNumber(1, kMaxCount));
  app->add_option("--duration", options->duration_s, "stop after S seconds")
      ->type_name("S")
      ->transform(PositiveSeconds(kMaxDurationSeconds));
  app->add_option("--stations-file", options->stations_file,
                  "more stations, one a line of FILE (blank lines\n"
                  "and lines starting with # skipped), after\n"
                  "those of the command line")
      ->type_name("FILE")
      ->transform(NonEmpty("a file name"));
  // Unlike the other flags this one is bound to no field. ParseHostOptions asks the app whether it
  // was given and turns it into a framing rule.
  app->add_flag("--lines", "every line a station sends is one message\n"
                "(VEXLINK_FRAMING=lines; our link library only)");
  // The text is not interpreted in this parser, so a malformed rule is not reported here.
  app->add_option("--framing", options->framing,
                  "VEXLINK_FRAMING=RULE, per port or endpoint\n"
                  "(README; our link library only)")
      ->type_name("RULE")
      ->transform(NonEmpty("a rule"));
  app->add_flag("--trace", options->trace,
                "show the driver's and the link library's\ntrace lines");
  app->add_flag("--json", options->json, "one JSON object a line per event");
  app->add_flag("--demo", options->demo,
                "also start a station simulator on a free\n"
                "loopback port and read from it");
  app->add_flag("--status", options->status,
                "a live table of every station on a terminal\n"
                "(redrawn every second, q quits), in place of\n"
                "the event lines; off a terminal the same\n"
                "figures as a block of lines (with --json,\n"
                "\"stats\" events) every --status-interval");
  app->add_option("--status-interval", options->status_interval_s,
                  "seconds between those blocks (default 10)")
      ->type_name("S")
      ->transform(WholeNumber(1, kMaxStatusIntervalSeconds));
  app->add_flag("-h,--help", options->help, "this text");
  app->add_flag("--version", options->version,
                "the tool's and the driver's versions");
}

// The file's names after the command line's; a name already there is
// warned of and read once.
bool AddStationsFile(const std::string& path, HostOptions* options,
                     std::string* error) {
  std::vector<StationsFileEntry> entries;
  if (!ReadStationsFile(path, &entries, error)) return false;
  // Starts with the command line's names and grows with each new name from the file, so a repeat
  // of either kind is caught.
  std::set<std::string> named(options->stations.begin(),
                              options->stations.end());
  for (const StationsFileEntry& entry : entries) {
    const std::string where = path + " line " + std::to_string(entry.line);
    std::string why;
    // A bad name ends the whole parse, while a repeated one below only adds a warning. Names
    // appended before the failure do no harm, since the caller drops its local options.
    if (!ValidStationName(entry.name, &why)) {
      *error = where + ": " + why;
      return false;
    }
    // insert() reports false in second when the name was already there. With plc1 on the command
    // line and plc1 and plc2 in the file, the stations become plc1, plc2 and there is one warning.
    if (!named.insert(entry.name).second) {
      options->warnings.push_back("station " + entry.name +
                                  " is named again (" + where +
                                  "); it is read once");
      continue;
    }
    options->stations.push_back(entry.name);
  }
  return true;
}

}  // namespace

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* out,
                      std::string* error) {
  // Parsing works on this copy, so *out keeps its old content whenever false is returned.
  HostOptions options;
  CLI::App app("", "tcpmsg-host");
  DescribeHostCommandLine(&app, &options);
  if (!ParseCommandLine(&app, args, error, &options.stations)) return false;
  if (app.count("--lines") > 0) {
    // An empty framing stands for no --framing on the command line. The test comes before the help
    // and version exit, so the conflict is reported even beside --help.
    if (!options.framing.empty()) {
      *error = "--lines and --framing exclude each other";
      return false;
    }
    // From here on --lines is the same as --framing lines, and later code has one field to look
    // at.
    options.framing = "lines";
  }

  // Leaves before the station checks, so that --help and --version work without a station.
  if (options.help || options.version) {
    *out = options;
    return true;
  }
  for (size_t i = 0; i < options.stations.size(); ++i) {
    std::string why;
    if (!ValidStationName(options.stations[i], &why)) {
      *error = why;
      return false;
    }
    // Compares with the earlier names only, so a pair is reported at its second member. Names are
    // compared as text: plc1 and plc1:4660 count as two. A repeat on the command line is an error,
    // unlike one in the stations file.
    for (size_t j = 0; j < i; ++j) {
      if (options.stations[j] == options.stations[i]) {
        *error = "station " + options.stations[i] + " is given twice";
        return false;
      }
    }
  }
  // Has to come before the test for an empty list, because the file alone may supply the stations,
  // and after the loop above, which covers the command line's names only.
  if (!options.stations_file.empty() &&
      !AddStationsFile(options.stations_file, &options, error)) {
    return false;
  }
  // --demo brings a station of its own, so the list may stay empty with it.
  if (options.stations.empty() && !options.demo) {
    *error = "no station given (name one, use --stations-file, or --demo)";
    return false;
  }
  *out = options;
  return true;
}

DriverConfig MakeDriverConfig(const HostOptions& options) {
  DriverConfig config;
  // Any field not set below, and any padding, reaches the driver as zero instead of stack content.
  std::memset(&config, 0, sizeof config);
  // The casts lose nothing for options that came through ParseHostOptions, whose limits are 0 to
  // 65535. A HostOptions filled in another way has to keep to the same range.
  config.ReplyTimeoutMs = static_cast<uint16_t>(options.reply_timeout_ms);
  config.FrameGapMs = static_cast<uint16_t>(options.frame_gap_ms);
  config.WatchdogSeconds = options.watchdog_s;
  return config;
}

std::string HostUsage() {
  // Exists only because the description binds each option to a field; nothing is parsed into it.
  // It is declared before app so that it is destroyed after it.
  HostOptions ignored;
  CLI::App app("", "tcpmsg-host");
  DescribeHostCommandLine(&app, &ignored);
  return HelpOf(app);
}

// Needs only the usage line, so no option table is built for it.
std::string HostUsageHint() { return ShortUsage("tcpmsg-host", kHostUsage); }

}  // namespace tcpmsg_tools
