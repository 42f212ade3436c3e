/*
 * Turns the benchmark's arguments into a BenchOptions, overwriting only the fields whose options
 * appear, so the caller's defaults stand for the rest. ParseBenchOptions walks the arguments with
 * an OptionReader, and ParseList checks the comma-separated number lists against the limits below.
 * The first unusable value ends parsing with false, and fields set before it keep their new
 * values. DefaultMessages shares a fixed total among the stations when no message count was given.
 */
#include "bench/e2e/bench_options.h"

#include <algorithm>

#include "bench/e2e/stream.h"
#include "tools/common/number_arg.h"
#include "tools/common/option_reader.h"

namespace tcpmsg_bench {
namespace {

// Each station takes a descriptor on either side of the loopback.
constexpr int kMostStations = 16000;
constexpr int kMostMessageBytes = 1 << 20;
constexpr int kMostRuns = 100;
constexpr int kMostMessages = 1 << 24;

// Messages of all stations together in one run, by message size.
constexpr long long kSmallMessagesPerRun = 200000;
constexpr long long kLargeMessagesPerRun = 100000;
constexpr int kLargeFrom = 512;

// "1,100,1000": each a whole number in [min, max], multiples of multiple.
bool ParseList(const std::string& name, const std::string& text, long long min,
               long long max, int multiple, std::vector<int>* out,
               std::string* error) {
  // A given list replaces the default instead of adding to it. On a bad item, out keeps the good
  // ones before it: "1,x" leaves {1}.
  out->clear();
  size_t begin = 0;
  for (;;) {
    const size_t comma = text.find(',', begin);
    // For the last item comma is npos, and npos - begin is still a huge count, which substr clips
    // to the end of the text: in "1,100", begin 2 yields "100".
    const std::string item = text.substr(begin, comma - begin);
    long long value = 0;
    if (!tcpmsg_tools::ParseInteger(item, min, max, &value) ||
        value % multiple != 0) {
      *error = name + " takes whole numbers " + std::to_string(min) + ".." +
               std::to_string(max) +
               (multiple > 1 ? ", multiples of " + std::to_string(multiple)
                             : std::string()) +
               ", separated by commas, not '" + text + "'";
      return false;
    }
    // The cast loses nothing, since both callers pass a maximum that fits an int, the larger being
    // 1 << 20.
    out->push_back(static_cast<int>(value));
    if (comma == std::string::npos) return true;
    begin = comma + 1;
  }
}

}  // namespace

const char kBenchUsage[] =
    "usage: tcpmsg_bench_e2e [options]\n"
    "\n"
    "Stations on loopback send flat out; a host reads them through the driver\n"
    "and, interleaved run by run, through a raw-socket reference.\n"
    "\n"
    "  --stations LIST   station counts (default 1,100,1000,10000)\n"
    "  --bytes LIST      message sizes, multiples of 16 (default 64,1024)\n"
    "  --messages M      messages per station (default: 200,000 messages of\n"
    "                    under 512 bytes, or 100,000 larger ones, shared out\n"
    "                    among the stations)\n"
    "  --framing LIST    blocks, lines or both (default blocks,lines): with\n"
    "                    lines every message ends with LF, the driver reads\n"
    "                    with VEXLINK_FRAMING=lines and the reference cuts\n"
    "                    its reads into lines the same way\n"
    "  --runs N          runs per side and configuration (default 3)\n"
    "  --side SIDE       both (default), driver or reference\n"
    "  --driver PATH     the driver (default: libtcpmsg.so in ../driver/)\n"
    "  --verbose         a line per run\n";

bool ParseBenchOptions(const std::vector<std::string>& args,
                       BenchOptions* options, std::string* error) {
  tcpmsg_tools::OptionReader reader(args, error);
  std::string text;
  while (reader.Next()) {
    const std::string& name = reader.name();
    if (name == "--stations") {
      if (!reader.TakeNonEmpty("a list", &text) ||
          !ParseList(name, text, 1, kMostStations, 1, &options->stations, error)) {
        return false;
      }
    } else if (name == "--bytes") {
      if (!reader.TakeNonEmpty("a list", &text) ||
          !ParseList(name, text, kCellBytes, kMostMessageBytes, kCellBytes,
                     &options->sizes, error)) {
        return false;
      }
    } else if (name == "--messages") {
      // The minimum of 1 keeps 0 free to mean that no count was given.
      if (!reader.TakeInteger(1, kMostMessages, &options->messages)) return false;
    } else if (name == "--framing") {
      if (!reader.TakeNonEmpty("a list", &text)) return false;
      options->framings.clear();
      size_t begin = 0;
      for (;;) {
        const size_t comma = text.find(',', begin);
        const std::string item = text.substr(begin, comma - begin);
        if (item != "blocks" && item != "lines") {
          *error = "--framing takes blocks and lines, separated by commas, "
                   "not '" + text + "'";
          return false;
        }
        // Order and repeats are kept: "lines,blocks" gives {true, false}, and "lines,lines" gives
        // {true, true}.
        options->framings.push_back(item == "lines");
        if (comma == std::string::npos) break;
        begin = comma + 1;
      }
    } else if (name == "--runs") {
      if (!reader.TakeInteger(1, kMostRuns, &options->runs)) return false;
    } else if (name == "--side") {
      if (!reader.TakeNonEmpty("a side", &text)) return false;
      if (text != "both" && text != "driver" && text != "reference") {
        *error = "--side takes both, driver or reference, not '" + text + "'";
        return false;
      }
      // Each flag is cleared only by naming the other side, so "both" sets the two and at least
      // one is true.
      options->driver = text != "reference";
      options->reference = text != "driver";
    } else if (name == "--driver") {
      if (!reader.TakeNonEmpty("a path", &options->driver_path)) return false;
    } else if (name == "--verbose") {
      if (!reader.TakeFlag(&options->verbose)) return false;
    } else {
      return reader.Unknown();
    }
  }
  return true;
}

int DefaultMessages(int stations, int message_bytes) {
  // With 64-byte messages and 1000 stations, 200000 / 1000 gives 200 each; with 1024 bytes and
  // 10000 stations, 100000 / 10000 gives 10.
  const long long total = message_bytes < kLargeFrom ? kSmallMessagesPerRun
                                                     : kLargeMessagesPerRun;
  // stations must not be 0, which ParseList's minimum of 1 ensures for a given list. The floor of
  // 1 matters only when stations exceed the total; at the limit of 16000 the quotient is still 6
  // or more.
  return static_cast<int>(std::max<long long>(1, total / stations));
}

}  // namespace tcpmsg_bench
