// A TCP server on 127.0.0.1 for the link library's tests, served by its own
// thread.
//
// It accepts every connection, numbers the clients 0, 1, ... in accept order,
// reads and discards what they send (to notice when they close), and sends
// or closes on request. Every wait is bounded (kWait) and reports whether
// the awaited event happened.

#ifndef TCPMSG_TESTS_LINK_LOOPBACK_SERVER_H_
#define TCPMSG_TESTS_LINK_LOOPBACK_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

namespace tcpmsg {
namespace test {

class LoopbackServer {
 public:
  static constexpr std::chrono::seconds kWait{5};

  // Listens on 127.0.0.1:port; port 0 picks a free one.
  explicit LoopbackServer(std::uint16_t port = 0);
  ~LoopbackServer();

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // A loopback port that was free a moment ago and has no listener now.
  static std::uint16_t UnusedPort();

  std::uint16_t port() const { return port_; }

  bool WaitForClients(int count);

  // The number of clients accepted once every connection made before this
  // call has been accepted: it connects a probe of its own and waits until
  // the probe is accepted (the accept queue is first in, first out). The
  // probe is not counted.
  int SettledClientCount();

  // Writes all of bytes to the client; false if it failed (client closed).
  bool Send(int client, const std::string& bytes);

  void CloseClient(int client);

  // Closes the client's connection with a reset (linger 0) instead of a FIN.
  void ResetClient(int client);

  // The client's port as seen from here: the connecting side's local port.
  std::uint16_t ClientPeerPort(int client);

  // Waits until a read on the client reports end of stream or an error.
  bool WaitForClientGone(int client);

 private:
  struct Client {
    explicit Client(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    asio::ip::tcp::socket socket;
    std::vector<char> buffer = std::vector<char>(4096);
    bool gone = false;  // guarded by mu_
  };

  void Accept();
  void Read(const std::shared_ptr<Client>& client);
  // Runs close on the server's thread against the client's socket.
  void CloseOnServerThread(int client_index, bool reset);
  std::shared_ptr<Client> ClientAt(int index);

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::set<std::uint16_t> probe_ports_;    // local ports of our probes
  std::set<std::uint16_t> probes_seen_;    // probes accepted
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_LINK_LOOPBACK_SERVER_H_
