#include "link/connection.h"

#include <cstring>
#include <utility>

#include "link/link_trace.h"

namespace tcpmsg {
namespace link {

Connection::Connection(Handle handle, Endpoint endpoint,
                       asio::ip::tcp::socket socket,
                       ConnectionListener* listener, ReadBuffer* buffer,
                       HoldingRef holding, EndpointCounters* counters,
                       FramingSettings framing)
    : handle_(handle),
      endpoint_(std::move(endpoint)),
      socket_(std::move(socket)),
      listener_(listener),
      buffer_(buffer),
      holding_(std::move(holding)),
      counters_(counters),
      framing_(framing) {}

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
  // Inside a delivery no line not yet ended is held (the line being
  // delivered has left the splitter), and the receiver that closes its own
  // connection asks for nothing more.
  if (delivering_ == 0) DeliverHeld();
  CloseSocket();
}

void Connection::CloseSocket() {
  if (closed_) return;
  closed_ = true;
  holding_->Detach();
  // rest_ and the splitter's buffer stay until the connection goes: a
  // delivery under way may be reading them.
  flush_timer_.reset();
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
    if (framing_.framing == Framing::kLines) {
      const unsigned char* next = buffer_->data;
      const unsigned char* const end = next + length;
      const bool all = DeliverLines(&next, end);
      if (closed_) return;  // closed from inside the listener
      if (!all) {
        // Paused with bytes left: they wait here, not in the shared buffer.
        rest_.reset(new unsigned char[end - next]);
        std::memcpy(rest_.get(), next, end - next);
        rest_begin_ = 0;
        rest_end_ = static_cast<std::size_t>(end - next);
      }
      ArmFlush();
      if (paused_) return;
    } else {
      Deliver(buffer_->data, length, counters_->Now());
      if (closed_) return;  // closed from inside the listener
    }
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

void Connection::Deliver(const unsigned char* data, std::size_t length,
                         Clock::TimePoint at) {
  // Counted first, so that whoever sees the block also sees it counted.
  counters_->Delivered(static_cast<int>(length), at);
  DeliveryScope attributed(holding_.get());
  ++delivering_;
  listener_->OnBlock(handle_, const_cast<unsigned char*>(data),
                     static_cast<int>(length));
  --delivering_;
}

bool Connection::DeliverLines(const unsigned char** data,
                              const unsigned char* end) {
  LineSplitter::Line line;
  // One read of each clock per read, not per line: the bytes all came
  // together. The splitter's times arm a real timer; the counters' follow
  // the library's clock.
  const auto now = std::chrono::steady_clock::now();
  const Clock::TimePoint at = counters_->Now();
  while (splitter_.Next(data, end, now, &line)) {
    Deliver(line.data, line.length, at);
    if (closed_) return false;
    if (!paused_ && holding_->PauseIfOverLimit()) {
      paused_ = true;
      counters_->SetPaused(true);
      TracePaused(handle_, holding_->counts());
    }
    if (paused_ && *data != end) return false;
  }
  return true;
}

bool Connection::DeliverRest() {
  const unsigned char* next = rest_.get() + rest_begin_;
  const unsigned char* const end = rest_.get() + rest_end_;
  const bool all = DeliverLines(&next, end);
  if (closed_) return false;
  if (all) {
    rest_.reset();
    rest_begin_ = rest_end_ = 0;
  } else {
    rest_begin_ = static_cast<std::size_t>(next - rest_.get());
  }
  ArmFlush();
  return !paused_;
}

void Connection::DeliverHeld() {
  if (framing_.framing != Framing::kLines) return;
  LineSplitter::Line line;
  const Clock::TimePoint at = counters_->Now();
  if (rest_) {
    const unsigned char* next = rest_.get() + rest_begin_;
    const unsigned char* const end = rest_.get() + rest_end_;
    const auto now = std::chrono::steady_clock::now();
    while (splitter_.Next(&next, end, now, &line)) {
      Deliver(line.data, line.length, at);
      if (closed_) return;
    }
    rest_begin_ = rest_end_;
  }
  if (splitter_.TakeHeld(&line)) Deliver(line.data, line.length, at);
}

void Connection::ArmFlush() {
  if (!splitter_.holding()) {
    flush_timer_.reset();
    return;
  }
  const auto due = splitter_.first_held() + framing_.flush_after;
  if (flush_timer_ && flush_timer_->expiry() == due) return;
  if (!flush_timer_) flush_timer_.emplace(socket_.get_executor());
  flush_timer_->expires_at(due);  // aborts the wait of an earlier line
  auto self = shared_from_this();
  flush_timer_->async_wait(
      [self](const asio::error_code& error) { self->OnFlushTimer(error); });
}

void Connection::OnFlushTimer(const asio::error_code& error) {
  if (error == asio::error::operation_aborted || closed_) return;
  // A wait that completed just before its line was delivered, or before a
  // later line's wait replaced it, finds nothing due.
  if (!splitter_.holding() ||
      std::chrono::steady_clock::now() <
          splitter_.first_held() + framing_.flush_after) {
    return;
  }
  flush_timer_.reset();
  LineSplitter::Line line;
  if (splitter_.TakeHeld(&line)) {
    Deliver(line.data, line.length, counters_->Now());
  }
}

void Connection::End(const std::error_code& error) {
  // What the peer sent before it ended reaches the listener before the end.
  DeliverHeld();
  if (closed_) return;  // closed from inside the listener
  CloseSocket();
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
  // The rest of the read that crossed the limits comes before anything
  // the kernel held meanwhile.
  if (rest_ && !DeliverRest()) return;
  // Whatever the kernel held meanwhile is read at once; a peer that closed
  // while paused is noticed here.
  ReadNow();
}

}  // namespace link
}  // namespace tcpmsg
