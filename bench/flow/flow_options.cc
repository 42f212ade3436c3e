/*
 * Walks the command line with one OptionReader, which yields a name at a time and then takes its
 * value within the bounds below. The caller sets crowd beforehand, since it decides which names
 * are accepted. The first bad argument ends the parse, with the options before it already stored.
 */
#include "bench/flow/flow_options.h"

#include "tools/common/option_reader.h"

namespace tcpmsg_bench {
namespace {

constexpr int kMostSeconds = 3600;
constexpr int kMostRuns = 100;
// Each station takes a descriptor on either side of the loopback.
constexpr int kMostStations = 16000;
constexpr int kMostPollMs = 1000;
constexpr int kMostSendBytes = 1 << 20;
// In MiB, so the top is 2^40 bytes.
constexpr int kMostTotalMiB = 1 << 20;

}  // namespace

bool ParseFlowOptions(const std::vector<std::string>& args,
                      FlowOptions* options, std::string* error) {
  tcpmsg_tools::OptionReader reader(args, error);
  while (reader.Next()) {
    const std::string& name = reader.name();
    if (name == "--seconds") {
      if (!reader.TakeInteger(1, kMostSeconds, &options->seconds)) return false;
    } else if (name == "--runs") {
      if (!reader.TakeInteger(1, kMostRuns, &options->runs)) return false;
    } else if (name == "--driver") {
      if (!reader.TakeNonEmpty("a path", &options->driver_path)) return false;
    } else if (name == "--stations") {
      // A crowd needs the flooder and at least one timed station, hence 2.
      if (!reader.TakeInteger(options->crowd ? 2 : 1, kMostStations,
                              &options->stations))
        return false;
    } else if (options->crowd && name == "--poll-ms") {
      if (!reader.TakeInteger(1, kMostPollMs, &options->poll_ms)) return false;
    } else if (!options->crowd && name == "--send-bytes") {
      if (!reader.TakeInteger(1, kMostSendBytes, &options->send_bytes)) {
        return false;
      }
    } else if (!options->crowd && name == "--total-mib") {
      // From 1 up: 0, which leaves the environment's limit in place, is only the default.
      if (!reader.TakeInteger(1, kMostTotalMiB, &options->total_mib)) {
        return false;
      }
    } else {
      return reader.Unknown();
    }
  }
  return true;
}

}  // namespace tcpmsg_bench
