// Station names as the driver splits them into the link library's endpoint
// (host text, port): at the first colon, port 4660 when there is none.

#ifndef TCPMSG_TOOLS_HOST_STATION_ENDPOINT_H_
#define TCPMSG_TOOLS_HOST_STATION_ENDPOINT_H_

#include <string>
#include <vector>

namespace tcpmsg_tools {

// "host:port", the port as a plain decimal number, as the link library
// writes an endpoint in its trace lines: "plc1" and "plc1:04660" both give
// "plc1:4660". The name must have passed ValidStationName().
std::string StationEndpoint(const std::string& name);

// The groups of names, two or more each, that share one endpoint, in the
// order of their first name; each group in the order given.
std::vector<std::vector<std::string>> SharedEndpoints(
    const std::vector<std::string>& names);

// The warning for one such group: the driver keeps one connection for it
// and hands what arrives to the group's first name, the first it met.
std::string SharedEndpointWarning(const std::vector<std::string>& group);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_STATION_ENDPOINT_H_
