// Connection handles and the endpoint key under which connections are kept.

#ifndef TCPMSG_LINK_ENDPOINT_H_
#define TCPMSG_LINK_ENDPOINT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tcpmsg {
namespace link {

// The number behind a connection handle: counts up from 1, never reused,
// never 0. Handed to callers as a void*.
using Handle = std::uintptr_t;

// A host text and port without a copy of the text: the caller's string for a
// lookup, or a view into an Endpoint that outlives it for a stored key. Host
// text exactly as the caller wrote it (no canonicalisation: "localhost" and
// "127.0.0.1" are different endpoints).
struct EndpointRef {
  std::string_view host;
  int port = 0;

  bool operator==(const EndpointRef& other) const {
    return port == other.port && host == other.host;
  }
};

struct EndpointRefHash {
  std::size_t operator()(const EndpointRef& endpoint) const {
    const std::size_t h = std::hash<std::string_view>()(endpoint.host);
    return h ^ (std::hash<int>()(endpoint.port) + 0x9e3779b9 + (h << 6) +
                (h >> 2));
  }
};

// An endpoint that owns its host text.
struct Endpoint {
  std::string host;
  int port = 0;

  // Valid while this Endpoint lives and its host is not changed.
  EndpointRef ref() const { return EndpointRef{host, port}; }
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_ENDPOINT_H_
