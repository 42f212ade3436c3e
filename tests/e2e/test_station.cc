/*
 * Runs a TCP server on loopback whose sockets are handled by one I/O thread, while the test's
 * thread calls in from outside. Sends and closes are posted to that thread and waited for, so they
 * need no lock on the client list. The accept count and the greeting messages are shared under a
 * mutex instead, with a condition variable to wake waiters.
 */
#include "tests/e2e/test_station.h"

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tcpmsg {
namespace test {

using asio::ip::tcp;

struct TestStation::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::vector<std::shared_ptr<tcp::socket>> clients;  // I/O thread only
  std::vector<std::string> on_accept;                 // guarded by mu
  mutable std::mutex mu;
  std::condition_variable cv;
  int accepted = 0;                                   // guarded by mu

  void Accept() {
    auto socket = std::make_shared<tcp::socket>(io);
    acceptor.async_accept(*socket, [this, socket](const asio::error_code& ec) {
      // Closing the acceptor also lands here with an error, which ends the chain of accepts.
      if (ec) return;
      asio::error_code ignored;
      socket->set_option(tcp::no_delay(true), ignored);
      clients.push_back(socket);
      std::vector<std::string> messages;
      {
        // Counted before anything is sent: a reader that has the messages
        // also sees the connection counted.
        std::lock_guard<std::mutex> lock(mu);
        messages = on_accept;
        ++accepted;
      }
      cv.notify_all();
      for (const std::string& m : messages) asio::write(*socket, asio::buffer(m), ignored);
      Accept();
    });
  }

  // Runs f on the I/O thread and waits for its result.
  template <typename F>
  auto Run(F f) -> decltype(f()) {
    // Blocks until the I/O thread has run f, so calling this from that thread would deadlock.
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }
};

TestStation::TestStation() : impl_(new Impl) {
  // Port 0 lets the system pick a free port; port() reads back the one chosen.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Queued before the thread starts: run() returns at once when it has no work.
  impl_->Accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

TestStation::~TestStation() {
  asio::post(impl_->io, [this] {
    asio::error_code ignored;
    impl_->acceptor.close(ignored);
    for (auto& c : impl_->clients) c->close(ignored);
    impl_->io.stop();
  });
  impl_->thread.join();
}

int TestStation::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TestStation::name() const {
  return "127.0.0.1:" + std::to_string(port());
}

void TestStation::SendOnAccept(std::vector<std::string> messages) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->on_accept = std::move(messages);
}

int TestStation::Send(const std::string& message) {
  // Counts the open clients whose write succeeded, so 0 means nobody was connected.
  return impl_->Run([this, message] {
    int sent = 0;
    for (auto& c : impl_->clients) {
      asio::error_code ec;
      if (!c->is_open()) continue;
      asio::write(*c, asio::buffer(message), ec);
      if (!ec) ++sent;
    }
    return sent;
  });
}

void TestStation::CloseClients() {
  impl_->Run([this] {
    asio::error_code ignored;
    for (auto& c : impl_->clients) {
      c->shutdown(tcp::socket::shutdown_both, ignored);
      c->close(ignored);
    }
    // Later sends reach only new connections; accepted keeps its total, so one reconnect makes it
    // 2.
    impl_->clients.clear();
    return 0;
  });
}

int TestStation::WaitAccepted(int n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // On timeout the count so far is returned, which may be below n.
  impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                     [this, n] { return impl_->accepted >= n; });
  return impl_->accepted;
}

int TestStation::accepted() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->accepted;
}

}  // namespace test
}  // namespace tcpmsg
