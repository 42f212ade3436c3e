// The station simulator's TCP side: a listening socket and any number of
// clients, served by one asio I/O thread that the server owns. Used by
// tcpmsg-station and by tcpmsg-host --demo.
//
// Every message goes to each client as one send on a socket with Nagle off,
// so a receiver that reads continuously sees it as a block of its own.
// Whatever a client sends is read and discarded; a client that closes or
// fails is dropped. Messages go only to the clients connected when they are
// sent: a client that connects later gets the later ones.
//
// A client is never dropped for reading slowly or not at all. What it has
// not taken yet waits in its outbox; once an outbox holds kOutboxMessages
// messages or kOutboxBytes bytes the server reports itself Backlogged(),
// and the feed takes nothing more from its source until that outbox is back
// to half. So memory stays bounded, and the slowest client sets the pace.
//
// When accept() fails (out of file descriptors, say), the server logs one
// line, tries again every kAcceptRetryMs, and logs one more line once a
// client is accepted again.

#ifndef TCPMSG_TOOLS_STATION_STATION_SERVER_H_
#define TCPMSG_TOOLS_STATION_STATION_SERVER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tcpmsg_tools {

class StationServer {
 public:
  static constexpr size_t kOutboxMessages = 4096;
  static constexpr size_t kOutboxBytes = 4 * 1024 * 1024;
  static constexpr int kAcceptRetryMs = 100;

  // Receives the connect and disconnect lines, on the I/O thread.
  using LogFn = std::function<void(const std::string& line)>;

  explicit StationServer(LogFn log = nullptr);
  ~StationServer();  // Stop()

  StationServer(const StationServer&) = delete;
  StationServer& operator=(const StationServer&) = delete;

  // Binds address:port (port 0: a free port), listens and starts the I/O
  // thread. Returns false with a reason in *error when it cannot; a server
  // is started at most once.
  bool Start(const std::string& address, uint16_t port, std::string* error);

  // The bound port and address, once started.
  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }

  // Hands message to the I/O thread, which sends it to every client
  // connected at that moment, each as one send, in the order of the calls.
  // Returns the number of clients connected at the call. Any thread.
  size_t Broadcast(const std::string& message);

  // Clients connected now. Any thread.
  size_t ClientCount() const { return client_count_.load(); }

  // True while some client's outbox is full, or while the messages handed
  // to Broadcast and not yet queued for the clients would fill one. Any
  // thread.
  bool Backlogged() const;

  // Closes the listener and every client and joins the I/O thread.
  // Idempotent; any thread but the I/O thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<size_t> full_clients_{0};     // clients whose outbox is full
  std::atomic<size_t> posted_messages_{0};  // broadcast, not yet queued
  std::atomic<size_t> posted_bytes_{0};
  std::atomic<size_t> client_count_{0};
  uint16_t port_ = 0;
  std::string address_;
};

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_STATION_STATION_SERVER_H_
