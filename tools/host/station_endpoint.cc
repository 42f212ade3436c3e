/*
 * Brings station names to one "host:port" form and finds names that lead to the same endpoint.
 * Grouping and warning both rely on StationEndpoint, so names that differ only in how the port is
 * written count as equal.
 */
#include "tools/host/station_endpoint.h"

#include <cstdlib>
#include <map>

namespace tcpmsg_tools {
namespace {

constexpr int kDefaultPort = 4660;

}  // namespace

std::string StationEndpoint(const std::string& name) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos) {
    return name + ":" + std::to_string(kDefaultPort);
  }
  // A valid name's port is 1 to 5 digits, leading zeros allowed.
  const long port = std::strtol(name.c_str() + colon + 1, nullptr, 10);
  // Passing through a number drops leading zeros, so "plc1:00502" becomes "plc1:502". The host
  // text is kept as written: "PLC1" and "plc1" stay different endpoints.
  return name.substr(0, colon) + ":" + std::to_string(port);
}

std::vector<std::vector<std::string>> SharedEndpoints(
    const std::vector<std::string>& names) {
  std::map<std::string, size_t> group_of;  // endpoint -> index in groups
  std::vector<std::vector<std::string>> groups;
  for (const std::string& name : names) {
    // emplace keeps an entry that is already there, so an index equal to groups.size() means a new
    // endpoint. For "a", "b", "a:4660" the indexes are 0, 1 and 0, and the third name joins the
    // first group.
    const auto found =
        group_of.emplace(StationEndpoint(name), groups.size()).first;
    if (found->second == groups.size()) groups.emplace_back();
    groups[found->second].push_back(name);
  }
  std::vector<std::vector<std::string>> shared;
  for (std::vector<std::string>& group : groups) {
    if (group.size() > 1) shared.push_back(std::move(group));
  }
  return shared;
}

std::string SharedEndpointWarning(const std::vector<std::string>& group) {
  std::string names;
  for (size_t i = 0; i < group.size(); ++i) {
    // Three names read "a, b and c".
    if (i > 0) names += i + 1 == group.size() ? " and " : ", ";
    names += group[i];
  }
  // The group must not be empty.
  const std::string endpoint = StationEndpoint(group.front());
  const size_t colon = endpoint.rfind(':');
  return "stations " + names + " name the same endpoint (host " +
         endpoint.substr(0, colon) + ", port " + endpoint.substr(colon + 1) +
         "): they share one connection, and its messages go to " +
         group.front() + " only";
}

}  // namespace tcpmsg_tools
