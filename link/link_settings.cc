/*
 * Builds the settings from the environment and renders them as one line of text. Each variable is
 * handled on its own, on top of the defaults in the struct, so one bad value does not spoil the
 * others. Problems are traced rather than returned, so the caller gets a settings object either
 * way.
 */
#include "link/link_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "link/env_number.h"
#include "link/link_trace.h"
#include "link/retry_delay.h"

namespace tcpmsg {
namespace link {

LinkSettings LinkSettings::FromEnvironment() {
  LinkSettings settings;

  const char* framing = std::getenv("VEXLINK_FRAMING");
  // A variable set to an empty string counts as unset and is not traced.
  if (framing != nullptr && framing[0] != '\0') {
    std::string why;
    if (!FramingRules::Parse(framing, &settings.framing, &why)) {
      TraceRejected("VEXLINK_FRAMING", framing, why.c_str(), "blocks");
    }
  }

  std::uint64_t flush_ms = 0;
  switch (ReadEnvNumber("VEXLINK_LINE_FLUSH_MS", &flush_ms)) {
    case EnvRead::kUnset:
      break;
    case EnvRead::kNotANumber:
      TraceRejected("VEXLINK_LINE_FLUSH_MS",
                    std::getenv("VEXLINK_LINE_FLUSH_MS"), "not a number",
                    std::to_string(kDefaultLineFlush.count()) + " ms");
      break;
    case EnvRead::kNumber:
      // Clamped while still unsigned 64-bit, so a huge number cannot turn negative in the
      // conversion to milliseconds: 20 becomes 50 and 5000 becomes 900.
      settings.line_flush = std::chrono::milliseconds(std::clamp<std::uint64_t>(
          flush_ms, kShortestLineFlush.count(), kLongestLineFlush.count()));
      break;
  }

  bool rejected = false;
  settings.retry_max = RetryPolicy::MaxFromEnvironment(&rejected);
  if (rejected) {
    TraceRejected("VEXLINK_RETRY_MAX_MS", std::getenv("VEXLINK_RETRY_MAX_MS"),
                  "not a number", "the default delays");
  }
  return settings;
}

std::string LinkSettings::Describe() const {
  std::string text = "framing " + framing.Describe() + ", line flush " +
                     std::to_string(line_flush.count()) + " ms, retry max ";
  text += retry_max.count() > 0 ? std::to_string(retry_max.count()) + " ms"
                                : std::string("none");
  return text;
}

}  // namespace link
}  // namespace tcpmsg
