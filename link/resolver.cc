/*
 * Resolves host names with a blocking getaddrinfo and hands the answer over as asio addresses or a
 * std::error_code. Lookup keeps no state between calls, so one resolver can serve several threads
 * at once. A non-zero return code goes through LookupError; otherwise each usable list entry goes
 * through AddressOf, in list order.
 */
#include "link/resolver.h"

#include <cerrno>
#include <cstring>

#include <asio/error.hpp>
#include <asio/ip/address.hpp>

#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>
#else
#  include <netdb.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#endif

namespace tcpmsg {
namespace link {
namespace {

std::error_code LookupError(int code) {
#if defined(_WIN32)
  // Winsock's getaddrinfo returns ordinary system error codes, so the system category describes
  // them without a table.
  return std::error_code(code, asio::error::get_system_category());
#else
  switch (code) {
    case EAI_AGAIN:
      return asio::error::host_not_found_try_again;
    case EAI_FAIL:
      return asio::error::no_recovery;
    case EAI_MEMORY:
      return asio::error::no_memory;
    case EAI_SYSTEM:
      // The reason is in errno here, not in code, so no other call may come between getaddrinfo
      // and this read.
      return std::error_code(errno, asio::error::get_system_category());
    default:
      return asio::error::host_not_found;
  }
#endif
}

// Expects a non-null ai_addr long enough for its family, which Lookup checks first. Any family but
// AF_INET is read as IPv6. The copies avoid alignment and aliasing trouble, and the bytes stay in
// network order, as asio's bytes_type expects.
asio::ip::address AddressOf(const addrinfo& info) {
  if (info.ai_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, info.ai_addr, sizeof in);
    asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
    return asio::ip::address_v4(bytes);
  }
  sockaddr_in6 in6{};
  std::memcpy(&in6, info.ai_addr, sizeof in6);
  asio::ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
  // A link-local address is usable only together with its interface, so the scope id is kept.
  return asio::ip::address_v6(bytes, in6.sin6_scope_id);
}

class SystemResolverImpl final : public Resolver {
 public:
  LookupResult Lookup(const std::string& host) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: on a machine with loopback only it hides
    // "localhost".
    addrinfo* list = nullptr;
    LookupResult result;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (code != 0) {
      result.error = LookupError(code);
      return result;
    }
    for (const addrinfo* info = list; info != nullptr; info = info->ai_next) {
      const std::size_t length = static_cast<std::size_t>(info->ai_addrlen);
      const bool v4 = info->ai_family == AF_INET && length >= sizeof(sockaddr_in);
      const bool v6 =
          info->ai_family == AF_INET6 && length >= sizeof(sockaddr_in6);
      if (info->ai_addr != nullptr && (v4 || v6)) {
        result.addresses.push_back(AddressOf(*info));
      }
    }
    ::freeaddrinfo(list);
    // Entries of other families are skipped, so a successful call can still leave nothing; an
    // empty list therefore always carries an error.
    if (result.addresses.empty()) result.error = asio::error::host_not_found;
    return result;
  }
};

}  // namespace

std::shared_ptr<Resolver> SystemResolver() {
  return std::make_shared<SystemResolverImpl>();
}

}  // namespace link
}  // namespace tcpmsg
