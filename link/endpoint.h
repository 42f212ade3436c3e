// Connection handles and the endpoint key under which connections are kept.

#ifndef TCPMSG_LINK_ENDPOINT_H_
#define TCPMSG_LINK_ENDPOINT_H_

#include <cstdint>
#include <string>
#include <tuple>

namespace tcpmsg {
namespace link {

// The number behind a connection handle: counts up from 1, never reused,
// never 0. Handed to callers as a void*.
using Handle = std::uintptr_t;

// Host text exactly as the caller wrote it (no canonicalisation: "localhost"
// and "127.0.0.1" are different endpoints), and port.
struct Endpoint {
  std::string host;
  int port = 0;

  bool operator<(const Endpoint& other) const {
    return std::tie(host, port) < std::tie(other.host, other.port);
  }
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_ENDPOINT_H_
