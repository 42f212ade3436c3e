#include "link/link_service.h"

#include <future>
#include <utility>
#include <vector>

namespace tcpmsg {
namespace link {

LinkService& LinkService::Instance() {
  static LinkService* const instance = new LinkService();
  return *instance;
}

bool LinkService::Init() {
  std::lock_guard<std::mutex> life(life_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) return true;
  }
  // The previous run (if any) has returned and its thread is joined, and
  // nothing posts while running_ is false.
  io_.restart();
  auto work = asio::make_work_guard(io_);
  thread_ = std::thread(&LinkService::RunIoThread, this);
  std::lock_guard<std::mutex> lock(mu_);
  work_.emplace(std::move(work));
  running_ = true;
  return true;
}

bool LinkService::Shutdown() {
  if (io_.get_executor().running_in_this_thread()) return false;
  std::lock_guard<std::mutex> life(life_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return true;
    running_ = false;
    std::vector<std::shared_ptr<Connection>> connections;
    connections.reserve(by_handle_.size());
    for (const auto& entry : by_handle_) connections.push_back(entry.second);
    by_handle_.clear();
    by_endpoint_.clear();
    for (const auto& entry : pending_) {
      entry.second->state = Attempt::State::kAbandoned;
    }
    pending_.clear();
    retry_after_.clear();
    asio::post(io_, [this, connections] { CloseEverything(connections); });
    // Without the guard, run() returns once the closes and the aborted
    // reads and connects have been handled: nothing is left queued for the
    // next Init.
    work_.reset();
  }
  attempt_done_.notify_all();
  thread_.join();
  return true;
}

Handle LinkService::Connect(const char* host, int port) {
  const Endpoint endpoint{host, port};
  const Clock::time_point now = Clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  if (!running_) return 0;
  const auto live = by_endpoint_.find(endpoint);
  if (live != by_endpoint_.end()) return live->second->handle();
  const auto failed = retry_after_.find(endpoint);
  if (failed != retry_after_.end()) {
    if (now < failed->second) return 0;
    retry_after_.erase(failed);
  }
  if (io_.get_executor().running_in_this_thread()) return 0;

  // A second caller for the same endpoint waits for the same attempt.
  std::shared_ptr<Attempt> attempt;
  const auto pending = pending_.find(endpoint);
  if (pending != pending_.end()) {
    attempt = pending->second;
  } else {
    attempt = std::make_shared<Attempt>();
    pending_.emplace(endpoint, attempt);
    asio::post(io_, [this, attempt, endpoint] {
      StartConnect(attempt, endpoint);
    });
  }

  int timeout_ms = timeout_ms_.load();
  if (timeout_ms <= 0) timeout_ms = kDefaultConnectTimeoutMs;
  const bool ended = attempt_done_.wait_until(
      lock, now + std::chrono::milliseconds(timeout_ms),
      [&] { return attempt->state != Attempt::State::kPending; });
  if (ended) {
    return attempt->state == Attempt::State::kConnected ? attempt->handle : 0;
  }

  // Timed out. running_ still holds: Shutdown would have ended the attempt.
  attempt->state = Attempt::State::kAbandoned;
  const auto mine = pending_.find(endpoint);
  if (mine != pending_.end() && mine->second == attempt) pending_.erase(mine);
  retry_after_[endpoint] =
      Clock::now() + std::chrono::milliseconds(kRetryDelayMs);
  asio::post(io_, [this, attempt] { CancelConnect(attempt.get()); });
  lock.unlock();
  attempt_done_.notify_all();  // callers that joined this attempt
  return 0;
}

bool LinkService::Disconnect(Handle handle) {
  std::shared_ptr<Connection> connection;
  std::future<void> closed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return false;
    const auto found = by_handle_.find(handle);
    if (found == by_handle_.end()) return false;
    connection = found->second;
    ForgetLocked(*connection);
    if (!io_.get_executor().running_in_this_thread()) {
      // Posted while running_ holds, so it runs before any Shutdown lets the
      // I/O thread end.
      auto done = std::make_shared<std::promise<void>>();
      closed = done->get_future();
      asio::post(io_, [connection, done] {
        connection->Close();
        done->set_value();
      });
    }
  }
  if (closed.valid()) {
    closed.wait();
  } else {
    connection->Close();  // on the I/O thread, e.g. from inside the receiver
  }
  return true;
}

void LinkService::StartConnect(const std::shared_ptr<Attempt>& attempt,
                               const Endpoint& endpoint) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (attempt->state != Attempt::State::kPending) return;
  }
  // A timeout or Shutdown after this point posts a cancel (or CloseEverything)
  // that runs after this handler and finds the connector.
  auto connector =
      std::make_shared<Connector>(io_, endpoint.host, endpoint.port);
  connectors_[attempt.get()] = connector;
  connector->Start([this, attempt, endpoint](const asio::error_code& error,
                                             asio::ip::tcp::socket socket) {
    FinishConnect(attempt, endpoint, error, std::move(socket));
  });
}

void LinkService::FinishConnect(const std::shared_ptr<Attempt>& attempt,
                                const Endpoint& endpoint,
                                const asio::error_code& error,
                                asio::ip::tcp::socket socket) {
  connectors_.erase(attempt.get());
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Nobody waits any more (timeout or Shutdown): a socket that connected
    // late closes when it goes out of scope here.
    if (attempt->state != Attempt::State::kPending) return;
    const auto mine = pending_.find(endpoint);
    if (mine != pending_.end() && mine->second == attempt) pending_.erase(mine);
    if (error) {
      attempt->state = Attempt::State::kFailed;
      retry_after_[endpoint] =
          Clock::now() + std::chrono::milliseconds(kRetryDelayMs);
    } else {
      const Handle handle = ++last_handle_;
      ConnectionListener* const listener = this;
      connection = std::make_shared<Connection>(handle, endpoint,
                                                std::move(socket), listener);
      by_handle_[handle] = connection;
      by_endpoint_[endpoint] = connection;
      attempt->state = Attempt::State::kConnected;
      attempt->handle = handle;
    }
  }
  attempt_done_.notify_all();
  // A Disconnect or Shutdown that already took it from the table posted its
  // close behind this handler, so the close follows the first read.
  if (connection) connection->Start();
}

void LinkService::CancelConnect(const Attempt* attempt) {
  const auto found = connectors_.find(attempt);
  if (found != connectors_.end()) found->second->Cancel();
}

void LinkService::CloseEverything(
    const std::vector<std::shared_ptr<Connection>>& connections) {
  for (const auto& connection : connections) connection->Close();
  for (const auto& entry : connectors_) entry.second->Cancel();
}

void LinkService::RunIoThread() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (...) {
      // A handler threw; the failed operation is lost, the others go on.
    }
  }
}

void LinkService::OnBlock(Handle handle, unsigned char* data, int length) {
  const VexnetReceiver receiver = receiver_.load();
  if (receiver == nullptr) return;  // nobody listens: the block is dropped
  try {
    receiver(reinterpret_cast<void*>(handle), data, length);
  } catch (...) {
    // The receiver is the caller's C function; an exception from it must not
    // end this connection's reads.
  }
}

void LinkService::OnEnded(const std::shared_ptr<Connection>& connection) {
  std::lock_guard<std::mutex> lock(mu_);
  ForgetLocked(*connection);
}

void LinkService::ForgetLocked(const Connection& connection) {
  const auto by_handle = by_handle_.find(connection.handle());
  if (by_handle != by_handle_.end() && by_handle->second.get() == &connection) {
    by_handle_.erase(by_handle);
  }
  const auto by_endpoint = by_endpoint_.find(connection.endpoint());
  if (by_endpoint != by_endpoint_.end() &&
      by_endpoint->second.get() == &connection) {
    by_endpoint_.erase(by_endpoint);
  }
}

}  // namespace link
}  // namespace tcpmsg
