// TCP keepalive on a connection, so that a peer that vanished (unplugged,
// powered off) ends the connection instead of leaving it open forever.

#ifndef TCPMSG_LINK_KEEPALIVE_H_
#define TCPMSG_LINK_KEEPALIVE_H_

#include <chrono>
#include <system_error>

#include <asio/ip/tcp.hpp>

namespace tcpmsg {
namespace link {

// With the defaults, a silent peer is given up after about 30 + 3 * 5 = 45 s.
struct KeepaliveSettings {
  std::chrono::seconds idle{30};     // silence before the first probe
  std::chrono::seconds interval{5};  // between unanswered probes
  int probes = 3;                    // unanswered probes before giving up
};

// Turns keepalive on with these times: SO_KEEPALIVE with TCP_KEEPIDLE,
// TCP_KEEPINTVL and TCP_KEEPCNT on Linux; SIO_KEEPALIVE_VALS on Windows,
// plus TCP_KEEPCNT where the system knows it (Windows 10 1703 on; older ones
// send 10 probes). Returns the first error; the options set before it stay.
std::error_code EnableKeepalive(asio::ip::tcp::socket& socket,
                                const KeepaliveSettings& settings);

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_KEEPALIVE_H_
