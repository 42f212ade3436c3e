// tcpmsg-station's command line.

#ifndef TCPMSG_TOOLS_STATION_STATION_OPTIONS_H_
#define TCPMSG_TOOLS_STATION_STATION_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tcpmsg_tools {

// Pause after each message when --every is not given: a second between
// generated messages; for lines just enough that each reaches a receiver
// that reads continuously as a block of its own.
constexpr int kDefaultTextEveryMs = 1000;
constexpr int kDefaultLineEveryMs = 10;
constexpr uint16_t kDefaultStationPort = 4660;

struct StationOptions {
  std::string listen = "127.0.0.1";
  uint16_t port = kDefaultStationPort;
  std::string file;     // --file; empty with no --text: standard input
  std::string text;     // --text FORMAT
  bool has_text = false;
  int every_ms = -1;    // -1: the default for the source
  uint64_t count = 0;   // --count, with --text only; 0: no end
  std::string eol = "none";  // --eol: none, lf, crlf or cr
  int burst = 1;        // --burst: texts in one send
  bool help = false;
  bool version = false;

  // The bytes --eol names.
  std::string EolBytes() const;

  int EffectiveEveryMs() const {
    if (every_ms >= 0) return every_ms;
    return has_text ? kDefaultTextEveryMs : kDefaultLineEveryMs;
  }
};

// Parses the arguments after the program name. Returns false with a
// one-line reason in *error.
bool ParseStationOptions(const std::vector<std::string>& args,
                         StationOptions* out, std::string* error);

// The --help text, ending in a newline.
std::string StationUsage();

// The usage line and where to read more, for a bad command line.
std::string StationUsageHint();

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_STATION_STATION_OPTIONS_H_
