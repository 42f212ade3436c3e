#include "tools/common/clock_text.h"

#include <cstdio>
#include <ctime>

namespace tcpmsg_tools {
namespace {

// Splits a time point into calendar fields (local or UTC) and milliseconds.
void Split(std::chrono::system_clock::time_point when, bool utc,
           std::tm* fields, int* millis) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
  long long ms = since_epoch.count() % 1000;
  if (ms < 0) ms += 1000;
  *millis = static_cast<int>(ms);
  const long long whole_seconds =
      duration_cast<std::chrono::seconds>(since_epoch - milliseconds(ms))
          .count();
  // A 32-bit time_t ends in January 2038. 32-bit Windows has one by default,
  // so the 64-bit calls are named; 32-bit Linux builds define _TIME_BITS=64.
#if defined(_WIN32)
  const __time64_t seconds = whole_seconds;
  if (utc) {
    _gmtime64_s(fields, &seconds);
  } else {
    _localtime64_s(fields, &seconds);
  }
#else
  static_assert(sizeof(std::time_t) >= 8, "time_t must outlast 2038");
  const std::time_t seconds = static_cast<std::time_t>(whole_seconds);
  if (utc) {
    gmtime_r(&seconds, fields);
  } else {
    localtime_r(&seconds, fields);
  }
#endif
}

}  // namespace

std::string LocalTimeOfDay(std::chrono::system_clock::time_point when) {
  std::tm t{};
  int ms = 0;
  Split(when, false, &t, &ms);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.tm_hour, t.tm_min,
                t.tm_sec, ms);
  return text;
}

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
  std::tm t{};
  int ms = 0;
  Split(when, true, &t, &ms);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec, ms);
  return text;
}

}  // namespace tcpmsg_tools
