// What our link library's VEXNETGetStats tells about an endpoint that the
// driver's status codes cannot: when it is tried again. Looked up at run
// time; another vendor's link library has no such export.

#ifndef TCPMSG_TOOLS_HOST_LINK_STATS_H_
#define TCPMSG_TOOLS_HOST_LINK_STATS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "link/vexlink.h"
#include "tools/host/driver_library.h"

namespace tcpmsg_tools {

class LinkStats {
 public:
  // get_stats may be null: every answer is then "unknown".
  explicit LinkStats(GetStatsFn get_stats) : get_stats_(get_stats) {}

  // Milliseconds until the link library's next attempt at endpoint
  // ("host:port", as StationEndpoint() writes it); -1 when none is due or
  // the library cannot tell. Host's thread only.
  int64_t NextTryMs(const std::string& endpoint);

 private:
  const GetStatsFn get_stats_;
  std::vector<VexnetStats> records_;  // reused from call to call
};

// The endpoint of a record, "host:port".
std::string RecordEndpoint(const VexnetStats& record);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_LINK_STATS_H_
