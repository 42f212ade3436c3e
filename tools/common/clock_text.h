// Wall-clock times as the tools print them.

#ifndef TCPMSG_TOOLS_COMMON_CLOCK_TEXT_H_
#define TCPMSG_TOOLS_COMMON_CLOCK_TEXT_H_

#include <chrono>
#include <string>

namespace tcpmsg_tools {

// Local time of day, "HH:MM:SS.mmm", for human-readable lines.
std::string LocalTimeOfDay(std::chrono::system_clock::time_point when);

// UTC date and time, "YYYY-MM-DDTHH:MM:SS.mmmZ", for JSON lines.
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_COMMON_CLOCK_TEXT_H_
