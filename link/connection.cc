#include "link/connection.h"

#include <utility>

namespace tcpmsg {
namespace link {

Connection::Connection(Handle handle, Endpoint endpoint,
                       asio::ip::tcp::socket socket,
                       ConnectionListener* listener)
    : handle_(handle),
      endpoint_(std::move(endpoint)),
      socket_(std::move(socket)),
      listener_(listener),
      buffer_(kReadBufferBytes) {}

void Connection::Start() {
  if (closed_) return;  // closed before anyone was given its handle
  asio::error_code ignored;
  // Stations send short messages; Nagle would only delay our (rare) writes
  // and the peer's acknowledgements.
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  ReadSome();
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  asio::error_code ignored;
  socket_.close(ignored);
}

void Connection::ReadSome() {
  auto self = shared_from_this();
  socket_.async_read_some(
      asio::buffer(buffer_),
      [self](const asio::error_code& error, std::size_t length) {
        self->OnRead(error, length);
      });
}

void Connection::OnRead(const asio::error_code& error, std::size_t length) {
  // A close that ran after this read completed but before this handler
  // wins: the caller of Close() was promised no further delivery.
  if (closed_) return;
  if (length > 0) {
    listener_->OnBlock(handle_, buffer_.data(), static_cast<int>(length));
    if (closed_) return;  // closed from inside the listener
  }
  if (error) {
    Close();
    listener_->OnEnded(shared_from_this(), error);
    return;
  }
  ReadSome();
}

}  // namespace link
}  // namespace tcpmsg
