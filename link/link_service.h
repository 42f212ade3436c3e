// The connection table and the I/O thread behind the VEXNET operations.
//
// Threads: Init, Shutdown, Connect and Disconnect run on callers' threads
// (the host's); reads, connect attempts and deliveries run on the one I/O
// thread. mu_ guards the tables and the running flag; it is never held while
// waiting for the I/O thread or while the receiver runs, and the I/O thread
// takes it only for short table updates. Init and Shutdown are serialised by
// life_mu_, which the I/O thread never takes.
//
// Lifetime: the single instance is created on first use and never destroyed,
// so a host that exits without shutting down does not run destructors
// against a live I/O thread.

#ifndef TCPMSG_LINK_LINK_SERVICE_H_
#define TCPMSG_LINK_LINK_SERVICE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <asio.hpp>

#include "link/connection.h"
#include "link/connector.h"
#include "link/endpoint.h"
#include "link/vexlink.h"

namespace tcpmsg {
namespace link {

// Connect wait used while the caller has set none (or a value <= 0).
constexpr int kDefaultConnectTimeoutMs = 2000;
// After a failed or timed-out connect, connects to that endpoint return 0 at
// once, without any I/O, for this long.
constexpr int kRetryDelayMs = 1000;

class LinkService final : private ConnectionListener {
 public:
  static LinkService& Instance();

  // Starts the I/O thread; true also when it already runs.
  bool Init();

  // Closes every connection, ends pending connects, stops and joins the I/O
  // thread, and forgets failed endpoints. True also when not running; false
  // when called on the I/O thread itself (it cannot join itself).
  bool Shutdown();

  // The live connection's handle for (host, port), or a new connection's, or
  // 0: not running, connect failed or timed out, endpoint within its retry
  // delay, or a new connection asked for on the I/O thread (which cannot wait
  // for itself). Arguments are checked by the caller.
  Handle Connect(const char* host, int port);

  // Closes the connection; once this returns, no delivery for the handle
  // starts. False for an unknown handle or when not running.
  bool Disconnect(Handle handle);

  void SetTimeout(int timeout_ms) { timeout_ms_.store(timeout_ms); }
  void SetReceiver(VexnetReceiver receiver) { receiver_.store(receiver); }

 private:
  using Clock = std::chrono::steady_clock;

  // A connect that callers wait for; state and handle are guarded by mu_.
  struct Attempt {
    enum class State { kPending, kConnected, kFailed, kAbandoned };
    State state = State::kPending;
    Handle handle = 0;
  };

  LinkService() = default;

  // I/O thread.
  void StartConnect(const std::shared_ptr<Attempt>& attempt,
                    const Endpoint& endpoint);
  void FinishConnect(const std::shared_ptr<Attempt>& attempt,
                     const Endpoint& endpoint, const asio::error_code& error,
                     asio::ip::tcp::socket socket);
  void CancelConnect(const Attempt* attempt);
  void CloseEverything(
      const std::vector<std::shared_ptr<Connection>>& connections);
  void RunIoThread();

  // ConnectionListener, I/O thread.
  void OnBlock(Handle handle, unsigned char* data, int length) override;
  void OnEnded(const std::shared_ptr<Connection>& connection) override;

  // Removes the connection from both tables if it is still there. mu_ held.
  void ForgetLocked(const Connection& connection);

  std::mutex life_mu_;
  std::thread thread_;  // guarded by life_mu_

  // Outlives every socket, timer and handler: created once, restarted by
  // each Init.
  asio::io_context io_;

  std::mutex mu_;
  std::condition_variable attempt_done_;  // with mu_
  bool running_ = false;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>>
      work_;
  Handle last_handle_ = 0;
  std::map<Endpoint, std::shared_ptr<Connection>> by_endpoint_;
  std::map<Handle, std::shared_ptr<Connection>> by_handle_;
  std::map<Endpoint, std::shared_ptr<Attempt>> pending_;
  std::map<Endpoint, Clock::time_point> retry_after_;

  // I/O thread only: the running connectors, so that they can be cancelled.
  std::map<const Attempt*, std::shared_ptr<Connector>> connectors_;

  std::atomic<int> timeout_ms_{0};
  std::atomic<VexnetReceiver> receiver_{nullptr};
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_LINK_SERVICE_H_
