#include "link/connector.h"

#include <utility>

namespace tcpmsg {
namespace link {

Connector::Connector(asio::io_context& io, std::string host, int port)
    : resolver_(io),
      socket_(io),
      host_(std::move(host)),
      service_(std::to_string(port)) {}

void Connector::Start(Done done) {
  done_ = std::move(done);
  auto self = shared_from_this();
  resolver_.async_resolve(
      host_, service_, asio::ip::tcp::resolver::numeric_service,
      [self](const asio::error_code& error,
             const asio::ip::tcp::resolver::results_type& results) {
        self->OnResolved(error, results);
      });
}

void Connector::Cancel() {
  cancelled_ = true;
  resolver_.cancel();
  asio::error_code ignored;
  // Closing the socket also ends asio::async_connect's walk over the
  // remaining addresses.
  socket_.close(ignored);
}

void Connector::OnResolved(
    const asio::error_code& error,
    const asio::ip::tcp::resolver::results_type& results) {
  if (cancelled_) return Finish(asio::error::operation_aborted);
  if (error) return Finish(error);
  auto self = shared_from_this();
  asio::async_connect(socket_, results,
                      [self](const asio::error_code& connect_error,
                             const asio::ip::tcp::endpoint&) {
                        self->OnConnected(connect_error);
                      });
}

void Connector::OnConnected(const asio::error_code& error) {
  if (cancelled_) return Finish(asio::error::operation_aborted);
  Finish(error);
}

void Connector::Finish(asio::error_code error) {
  Done done = std::move(done_);
  done_ = nullptr;
  if (!done) return;
  if (error) {
    asio::error_code ignored;
    socket_.close(ignored);
  }
  done(error, std::move(socket_));
}

}  // namespace link
}  // namespace tcpmsg
