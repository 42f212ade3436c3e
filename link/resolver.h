// Turning a host name into addresses: the system's resolver, or a stand-in
// given to a LinkService of one's own.

#ifndef TCPMSG_LINK_RESOLVER_H_
#define TCPMSG_LINK_RESOLVER_H_

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <asio/ip/address.hpp>

namespace tcpmsg {
namespace link {

struct LookupResult {
  std::error_code error;  // set, or no addresses, when the name did not resolve
  std::vector<asio::ip::address> addresses;
};

class Resolver {
 public:
  virtual ~Resolver() = default;

  // Blocks for as long as the lookup takes; nothing can interrupt it. Runs
  // on lookup threads, several at once, and possibly after the LinkService
  // that started it has shut down or gone (the resolver is shared with the
  // lookup threads).
  virtual LookupResult Lookup(const std::string& host) = 0;
};

// getaddrinfo, every address family, in the order the system gives.
std::shared_ptr<Resolver> SystemResolver();

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_RESOLVER_H_
