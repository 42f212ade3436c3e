#include "link/connection.h"

#include <utility>

#include "link/link_trace.h"

namespace tcpmsg {
namespace link {

Connection::Connection(Handle handle, Endpoint endpoint,
                       asio::ip::tcp::socket socket,
                       ConnectionListener* listener, ReadBuffer* buffer,
                       HoldingRef holding, EndpointCounters* counters)
    : handle_(handle),
      endpoint_(std::move(endpoint)),
      socket_(std::move(socket)),
      listener_(listener),
      buffer_(buffer),
      holding_(std::move(holding)),
      counters_(counters) {}

Connection::~Connection() { holding_->Detach(); }

void Connection::Start() {
  if (closed_) return;  // closed before anyone was given its handle
  asio::error_code ignored;
  // Stations send short messages; Nagle would only delay our (rare) writes
  // and the peer's acknowledgements.
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  asio::error_code error;
  socket_.non_blocking(true, error);
  if (error) return End(error);
  // The wake runs on whichever thread frees the block that allows the
  // resume, so it only posts; the weak reference lets the connection go
  // while a wake is on its way.
  std::weak_ptr<Connection> weak = weak_from_this();
  auto executor = socket_.get_executor();
  holding_->Attach([weak, executor] {
    asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->Resume();
    });
  });
  // Bytes may have arrived before anyone waited for them.
  ReadNow();
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  holding_->Detach();
  asio::error_code ignored;
  socket_.close(ignored);
}

void Connection::ReadNow() {
  asio::error_code error;
  const std::size_t length =
      socket_.read_some(asio::buffer(buffer_->data, ReadBuffer::kBytes), error);
  if (error == asio::error::would_block || error == asio::error::try_again) {
    return WaitReadable();
  }
  if (length > 0) {
    Deliver(length);
    if (closed_) return;  // closed from inside the listener
  }
  if (error) return End(error);
  Continue(length == ReadBuffer::kBytes);
}

void Connection::WaitReadable() {
  auto self = shared_from_this();
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [self](const asio::error_code& error) {
                       // A close that ran after the wait completed but before
                       // this handler wins: no delivery after Close().
                       if (self->closed_) return;
                       if (error) return self->End(error);
                       self->ReadNow();
                     });
}

void Connection::Deliver(std::size_t length) {
  // Counted first, so that whoever sees the block also sees it counted.
  counters_->Delivered(static_cast<int>(length));
  DeliveryScope attributed(holding_.get());
  listener_->OnBlock(handle_, buffer_->data, static_cast<int>(length));
}

void Connection::End(const std::error_code& error) {
  Close();
  listener_->OnEnded(shared_from_this(), error);
}

void Connection::Continue(bool buffer_filled) {
  if (holding_->PauseIfOverLimit()) {
    paused_ = true;
    counters_->SetPaused(true);
    TracePaused(handle_, holding_->counts());
    return;
  }
  if (!buffer_filled) return WaitReadable();
  // A full buffer leaves more behind, for which no readiness will be
  // reported again; read it after the other connections' turns.
  auto self = shared_from_this();
  asio::post(socket_.get_executor(), [self] {
    if (!self->closed_) self->ReadNow();
  });
}

void Connection::Resume() {
  if (closed_ || !paused_) return;
  paused_ = false;
  counters_->SetPaused(false);
  TraceResumed(handle_, holding_->counts());
  // Whatever the kernel held meanwhile is read at once; a peer that closed
  // while paused is noticed here.
  ReadNow();
}

}  // namespace link
}  // namespace tcpmsg
