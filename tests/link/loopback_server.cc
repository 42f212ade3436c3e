/*
 * Runs a small asio TCP server on a thread of its own and lets the test thread drive it. Once that
 * thread has started, work on the client sockets is posted to io_ and so happens there, while mu_
 * guards the client list, the gone flags and the probe sets, and changed_ wakes waiting tests.
 * Accept and Read start one asynchronous operation each and restart themselves from its handler,
 * which keeps run() going until the destructor closes the sockets. Clients are never removed from
 * the list, so an index stays valid after its connection has closed.
 */
#include "tests/link/loopback_server.h"

#include <future>
#include <utility>

namespace tcpmsg {
namespace test {
namespace {

const asio::ip::address_v4 kLoopback = asio::ip::address_v4::loopback();

}  // namespace

LoopbackServer::LoopbackServer(std::uint16_t port) : acceptor_(io_) {
  const asio::ip::tcp::endpoint endpoint(kLoopback, port);
  acceptor_.open(endpoint.protocol());
  // Lets a test listen again on a port it has just released.
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // Read back because port 0 lets the system choose.
  port_ = acceptor_.local_endpoint().port();
  // Queued before the thread starts: run() returns at once when there is no work.
  Accept();
  thread_ = std::thread([this] { io_.run(); });
}

LoopbackServer::~LoopbackServer() {
  // Posted, because the sockets may be in use on the server thread.
  asio::post(io_, [this] {
    asio::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& client : clients_) client->socket.close(ignored);
  });
  // With acceptor and sockets closed, every pending operation ends and
  // run() returns.
  thread_.join();
}

std::uint16_t LoopbackServer::UnusedPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io,
                                   asio::ip::tcp::endpoint(kLoopback, 0));
  // The acceptor closes on return, so another process may take the port before the caller uses it.
  return acceptor.local_endpoint().port();
}

bool LoopbackServer::WaitForClients(int count) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, kWait, [&] {
    return static_cast<int>(clients_.size()) >= count;
  });
}

int LoopbackServer::SettledClientCount() {
  asio::io_context io;
  // Bound before connecting, so the accept handler knows it for a probe.
  asio::ip::tcp::socket probe(io, asio::ip::tcp::endpoint(kLoopback, 0));
  const std::uint16_t probe_port = probe.local_endpoint().port();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Registered before connecting; otherwise the accept handler could list the probe as a client.
    probe_ports_.insert(probe_port);
  }
  probe.connect(asio::ip::tcp::endpoint(kLoopback, port_));
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, kWait,
                    [&] { return probes_seen_.count(probe_port) > 0; });
  // After a timeout the result is -1, which can never be a real count.
  return probes_seen_.count(probe_port) > 0 ? static_cast<int>(clients_.size())
                                            : -1;
}

bool LoopbackServer::Send(int client_index, const std::string& bytes) {
  const std::shared_ptr<Client> client = ClientAt(client_index);
  if (!client) return false;
  // Shared, because the handlers may still run after the wait below has given up.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> written = done->get_future();
  auto data = std::make_shared<std::string>(bytes);
  asio::post(io_, [client, data, done] {
    asio::async_write(client->socket, asio::buffer(*data),
                      [client, data, done](const asio::error_code& error,
                                           std::size_t) {
                        done->set_value(!error);
                      });
  });
  if (written.wait_for(kWait) != std::future_status::ready) return false;
  return written.get();
}

void LoopbackServer::CloseClient(int client_index) {
  CloseOnServerThread(client_index, false);
}

void LoopbackServer::ResetClient(int client_index) {
  CloseOnServerThread(client_index, true);
}

void LoopbackServer::CloseOnServerThread(int client_index, bool reset) {
  const std::shared_ptr<Client> client = ClientAt(client_index);
  if (!client) return;
  std::promise<void> done;
  asio::post(io_, [client, reset, &done] {
    asio::error_code ignored;
    if (reset) {
      client->socket.set_option(asio::socket_base::linger(true, 0), ignored);
    }
    client->socket.close(ignored);
    done.set_value();
  });
  // The handler refers to done on this stack frame, so the wait has no time limit.
  done.get_future().wait();
}

std::uint16_t LoopbackServer::ClientPeerPort(int client_index) {
  const std::shared_ptr<Client> client = ClientAt(client_index);
  if (!client) return 0;
  std::promise<std::uint16_t> port;
  asio::post(io_, [client, &port] {
    asio::error_code error;
    const auto peer = client->socket.remote_endpoint(error);
    port.set_value(error ? 0 : peer.port());
  });
  return port.get_future().get();
}

bool LoopbackServer::WaitForClientGone(int client_index) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, kWait, [&] {
    return client_index < static_cast<int>(clients_.size()) &&
           clients_[client_index]->gone;
  });
}

void LoopbackServer::Accept() {
  acceptor_.async_accept(
      [this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (error) return;  // closed by the destructor
        asio::error_code ignored;
        const std::uint16_t peer_port =
            socket.remote_endpoint(ignored).port();
        {
          std::lock_guard<std::mutex> lock(mu_);
          if (probe_ports_.count(peer_port) > 0) {
            // A probe is not listed, and its socket closes when the handler ends.
            probes_seen_.insert(peer_port);
          } else {
            clients_.push_back(std::make_shared<Client>(std::move(socket)));
            Read(clients_.back());
          }
        }
        changed_.notify_all();
        // One accept at a time keeps clients_ in accept order.
        Accept();
      });
}

void LoopbackServer::Read(const std::shared_ptr<Client>& client) {
  client->socket.async_read_some(
      asio::buffer(client->buffer),
      [this, client](const asio::error_code& error, std::size_t) {
        // The bytes are dropped. A close from either side ends the read with an error, which sets
        // gone.
        if (!error) return Read(client);
        {
          std::lock_guard<std::mutex> lock(mu_);
          client->gone = true;
        }
        changed_.notify_all();
      });
}

// The returned pointer keeps the client alive after the lock is released, even if the list
// reallocates.
std::shared_ptr<LoopbackServer::Client> LoopbackServer::ClientAt(int index) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index < 0 || index >= static_cast<int>(clients_.size())) return nullptr;
  return clients_[index];
}

}  // namespace test
}  // namespace tcpmsg
