// What the library runs with, read from the environment at each Init:
//   VEXLINK_FRAMING        framing rules (framing.h); default blocks
//   VEXLINK_LINE_FLUSH_MS  lines: a held line is delivered this long after
//                          its first byte; default 500, kept within 50..900
//   VEXLINK_RETRY_MAX_MS   the cap on retry delays (retry_delay.h)
// A variable that cannot be used is traced with what is used instead.

#ifndef TCPMSG_LINK_LINK_SETTINGS_H_
#define TCPMSG_LINK_LINK_SETTINGS_H_

#include <chrono>
#include <string>

#include "link/framing.h"

namespace tcpmsg {
namespace link {

constexpr std::chrono::milliseconds kDefaultLineFlush{500};
constexpr std::chrono::milliseconds kShortestLineFlush{50};
constexpr std::chrono::milliseconds kLongestLineFlush{900};

struct LinkSettings {
  FramingRules framing;
  std::chrono::milliseconds line_flush = kDefaultLineFlush;
  std::chrono::milliseconds retry_max{0};  // 0: no cap

  // Traces one line per variable rejected.
  static LinkSettings FromEnvironment();

  // "framing lines:4660;blocks, line flush 500 ms, retry max none"
  std::string Describe() const;
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_LINK_SETTINGS_H_
