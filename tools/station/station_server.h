// The station simulator's TCP side: a listening socket and any number of
// clients, served by one asio I/O thread that the server owns. Used by
// tcpmsg-station and by tcpmsg-host --demo.
//
// Every message goes to each client as one send on a socket with Nagle off,
// so a receiver that reads continuously sees it as a block of its own.
// Whatever a client sends is read and discarded; a client that closes or
// fails is dropped. Messages go only to the clients connected when they are
// sent: a client that connects later gets the later ones.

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

  // Closes the listener and every client and joins the I/O thread.
  // Idempotent; any thread but the I/O thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<size_t> client_count_{0};
  uint16_t port_ = 0;
  std::string address_;
};

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_STATION_STATION_SERVER_H_
