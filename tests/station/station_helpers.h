// Small helpers shared by the station tests.

#ifndef TCPMSG_TESTS_STATION_STATION_HELPERS_H_
#define TCPMSG_TESTS_STATION_STATION_HELPERS_H_

#include <cstdio>
#include <string>
#include <vector>

#include "station/registry.h"
#include "station/station_data.h"

namespace tcpmsg {
namespace test {

inline std::string Ptr(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

// The texts of a station's queue, oldest first, with their numbers.
inline std::vector<std::pair<uint32_t, std::string>> QueueOf(CStationData* s) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::vector<std::pair<uint32_t, std::string>> out;
  for (const CMsg* m : s->queue) {
    out.emplace_back(m->number(),
                     m->has_text() ? std::string(reinterpret_cast<const char*>(
                                                     m->text()),
                                                 m->length())
                                   : std::string());
  }
  return out;
}

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_STATION_STATION_HELPERS_H_
