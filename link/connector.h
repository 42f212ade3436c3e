// One connect attempt to an endpoint: the addresses (the host text itself
// when it is a numeric address, else a name lookup), then each address in
// turn until one accepts, all within one deadline.
//
// Threads: every member runs on the I/O thread. The pending handlers hold a
// shared_ptr, so an attempt that has finished lives until its last handler
// has run; a lookup still under way holds only a weak_ptr.

#ifndef TCPMSG_LINK_CONNECTOR_H_
#define TCPMSG_LINK_CONNECTOR_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "link/endpoint.h"
#include "link/lookups.h"

namespace tcpmsg {
namespace link {

class Connector : public std::enable_shared_from_this<Connector> {
 public:
  // Called exactly once, on the I/O thread: with no error and the connected
  // socket, or with the error: ConnectError::kUnresolvable or kLookupsBusy,
  // asio::error::timed_out when the deadline passed, operation_aborted after
  // Cancel(), or the last address's connect error. May be called from
  // inside Start().
  using Done = std::function<void(const std::error_code& error,
                                  asio::ip::tcp::socket socket)>;

  // lookups must outlive the attempt's handlers (the I/O thread's run).
  Connector(asio::io_context& io, Lookups& lookups, const Endpoint& endpoint,
            std::chrono::milliseconds timeout);

  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  void Start(Done done);

  // Ends the attempt with operation_aborted, unless it has ended.
  void Cancel();

 private:
  void OnLookedUp(const LookupResult& result);
  void ConnectTo(const std::vector<asio::ip::address>& addresses);
  void OnConnected(const std::error_code& error);
  void OnDeadline(const std::error_code& error);
  void Finish(const std::error_code& error);

  asio::ip::tcp::socket socket_;
  asio::steady_timer deadline_;
  Lookups& lookups_;
  const std::string host_;
  const int port_;
  const std::chrono::milliseconds timeout_;
  Done done_;
  bool finished_ = false;
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_CONNECTOR_H_
