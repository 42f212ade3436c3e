// One open TCP connection and its read loop.
//
// Threads: apart from construction and the two accessors, every member runs
// on the I/O thread, so the socket, the state flags and the shared read
// buffer need no lock. The object stays alive while a wait is outstanding
// (the handler holds a shared_ptr).
//
// Reading: a connection waits for its socket to become readable and then
// reads once, without blocking, into the read buffer that every connection
// of the I/O thread shares, so an idle connection holds no buffer of its
// own. With the framing "blocks" each read of n > 0 bytes is one delivery;
// with "lines" each line is (line_splitter.h), and a line not yet ended is
// held by the connection and flushed by a timer of its own, armed only while
// something is held, flush_after its first byte.
//
// Backpressure: what a delivery allocates is attributed to the connection's
// Holding (backpressure.h). After a delivery that leaves the connection over
// its limits, it stops reading (paused) until the Holding wakes it; the
// kernel then holds what the peer sends, and TCP's flow control makes the
// peer wait. With lines, the limits are checked after every line: a read
// that crosses them leaves the rest of its bytes with the connection, which
// delivers them line by line when it resumes, before it reads again; a
// held line is flushed while paused too.
//
// Ends: what is held (the rest of a read, then the line not yet ended) is
// delivered before the listener hears of an end by the peer or an error,
// and by Close() unless Close() comes from inside a delivery.
//
// Statistics: every delivery, pause and resume is counted in the
// endpoint's EndpointCounters, which outlive the connection's reads.

#ifndef TCPMSG_LINK_CONNECTION_H_
#define TCPMSG_LINK_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <asio.hpp>

#include "link/backpressure.h"
#include "link/endpoint.h"
#include "link/endpoint_counters.h"
#include "link/framing.h"
#include "link/line_splitter.h"

namespace tcpmsg {
namespace link {

class Connection;

// Told about what a connection reads, on the I/O thread.
class ConnectionListener {
 public:
  virtual ~ConnectionListener() = default;
  // One completed read of length > 0 bytes; data is valid during the call.
  // The listener may close the connection from inside this call.
  virtual void OnBlock(Handle handle, unsigned char* data, int length) = 0;
  // The peer closed the connection (error is asio::error::eof) or it failed
  // (reset, keepalive gave up, ...); it is already closed. Not called for a
  // connection closed through Close().
  virtual void OnEnded(const std::shared_ptr<Connection>& connection,
                       const std::error_code& error) = 0;
};

// The bytes every connection of one I/O thread reads into, one read at a
// time. Owned by whoever owns the I/O thread; outlives its connections.
struct ReadBuffer {
  // Bytes asked for per read; a larger block arrives in several reads.
  static constexpr std::size_t kBytes = 64 * 1024;
  unsigned char data[kBytes];
};

// How a connection cuts its reads into blocks.
struct FramingSettings {
  Framing framing = Framing::kBlocks;
  // Lines: a held line is delivered this long after its first byte came.
  std::chrono::milliseconds flush_after{500};
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Handle handle, Endpoint endpoint, asio::ip::tcp::socket socket,
             ConnectionListener* listener, ReadBuffer* buffer,
             HoldingRef holding, EndpointCounters* counters,
             FramingSettings framing = {});
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Handle handle() const { return handle_; }
  const Endpoint& endpoint() const { return endpoint_; }
  // Any thread: fixed at construction.
  Framing framing() const { return framing_.framing; }

  // I/O thread. Sets TCP_NODELAY and starts reading until closed; does
  // nothing once closed.
  void Start();

  // I/O thread. Delivers what is held (not from inside a delivery, where
  // nothing of a line not yet ended is held), then closes the socket; no
  // block is handed to the listener after this, not even one whose read has
  // already completed. Idempotent.
  void Close();

 private:
  // Reads at once what the socket holds; waits for more when it holds
  // nothing.
  void ReadNow();
  void WaitReadable();
  void Deliver(const unsigned char* data, std::size_t length,
               Clock::TimePoint at);
  // The lines of [*data, end), the limits checked after each: false when
  // the connection closed meanwhile, or paused with bytes left (*data is
  // then the first of them).
  bool DeliverLines(const unsigned char** data, const unsigned char* end);
  // Lines: the rest of a read left by a pause, line by line; false when it
  // paused again or closed.
  bool DeliverRest();
  // Lines: everything held, whatever the limits: at an end.
  void DeliverHeld();
  void ArmFlush();
  void OnFlushTimer(const std::error_code& error);
  void CloseSocket();
  void End(const std::error_code& error);
  // After a delivery: pauses, reads again, or waits.
  void Continue(bool buffer_filled);
  void Resume();

  const Handle handle_;
  const Endpoint endpoint_;
  asio::ip::tcp::socket socket_;
  ConnectionListener* const listener_;  // outlives every connection
  ReadBuffer* const buffer_;            // outlives every connection
  const HoldingRef holding_;
  EndpointCounters* const counters_;
  const FramingSettings framing_;
  bool closed_ = false;
  bool paused_ = false;  // reads stopped until Resume
  int delivering_ = 0;   // deliveries under way (one, or nested through Close)

  // Lines only.
  LineSplitter splitter_;
  // The rest of a read that crossed the limits; allocated only then.
  std::unique_ptr<unsigned char[]> rest_;
  std::size_t rest_begin_ = 0;
  std::size_t rest_end_ = 0;
  // Exists only while a line is held.
  std::optional<asio::steady_timer> flush_timer_;
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_CONNECTION_H_
