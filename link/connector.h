// One connect attempt to an endpoint: name resolution, then each resolved
// address in turn until one accepts.
//
// Threads: every member runs on the I/O thread. The pending handlers hold a
// shared_ptr, so a cancelled attempt lives until its last handler has run.

#ifndef TCPMSG_LINK_CONNECTOR_H_
#define TCPMSG_LINK_CONNECTOR_H_

#include <functional>
#include <memory>
#include <string>

#include <asio.hpp>

namespace tcpmsg {
namespace link {

class Connector : public std::enable_shared_from_this<Connector> {
 public:
  // Called exactly once, on the I/O thread: with no error and the connected
  // socket, or with an error (operation_aborted after Cancel()).
  using Done = std::function<void(const asio::error_code& error,
                                  asio::ip::tcp::socket socket)>;

  Connector(asio::io_context& io, std::string host, int port);

  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  void Start(Done done);

  // Stops the attempt; done then reports operation_aborted, even when the
  // connect had already completed but its handler had not yet run.
  void Cancel();

 private:
  void OnResolved(const asio::error_code& error,
                  const asio::ip::tcp::resolver::results_type& results);
  void OnConnected(const asio::error_code& error);
  void Finish(asio::error_code error);

  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  const std::string host_;
  const std::string service_;
  Done done_;
  bool cancelled_ = false;
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_CONNECTOR_H_
