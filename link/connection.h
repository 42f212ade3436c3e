// One open TCP connection and its read loop.
//
// Threads: apart from construction and the two accessors, every member runs
// on the I/O thread, so the socket, the buffer and the closed flag need no
// lock. The object stays alive while a read is outstanding (the handler holds
// a shared_ptr), so closing it from the table never frees the buffer under a
// pending read.

#ifndef TCPMSG_LINK_CONNECTION_H_
#define TCPMSG_LINK_CONNECTION_H_

#include <memory>
#include <vector>

#include <asio.hpp>

#include "link/endpoint.h"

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

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Bytes asked for per read; a larger block arrives in several reads.
  static constexpr std::size_t kReadBufferBytes = 64 * 1024;

  Connection(Handle handle, Endpoint endpoint, asio::ip::tcp::socket socket,
             ConnectionListener* listener);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Handle handle() const { return handle_; }
  const Endpoint& endpoint() const { return endpoint_; }

  // I/O thread. Sets TCP_NODELAY and starts reading until closed; does
  // nothing once closed.
  void Start();

  // I/O thread. Closes the socket; no block is handed to the listener after
  // this, not even one whose read has already completed. Idempotent.
  void Close();

 private:
  void ReadSome();
  void OnRead(const asio::error_code& error, std::size_t length);

  const Handle handle_;
  const Endpoint endpoint_;
  asio::ip::tcp::socket socket_;
  ConnectionListener* const listener_;  // outlives every connection
  std::vector<unsigned char> buffer_;
  bool closed_ = false;
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_CONNECTION_H_
