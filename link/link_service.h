// The connection table and the I/O thread behind the VEXNET operations.
//
// No call from a caller's thread waits on the network for longer than
// kConnectWait: a connect that has not finished by then goes on in the
// background on the I/O thread, name lookups run on threads of their own
// (LookupPool), and Shutdown leaves a lookup blocked in the system resolver
// to end by itself.
//
// `VEXNETShutdown`, and so `UDrvClose`, returns within 250 ms whatever is under way; afterwards no thread of the library runs, except a name lookup blocked in the resolver or a trace writer blocked inside a write, each of which keeps the library loaded until it ends by itself.
//
// Threads: Init, Shutdown, Connect and Disconnect run on callers' threads
// (the host's); connect attempts, reads and deliveries run on the one I/O
// thread. mu_ guards the endpoint and handle tables and the run state; it is
// never held while waiting for the I/O thread or while the receiver runs,
// and the I/O thread takes it only for short table updates. Init and
// Shutdown are serialised by life_mu_, which the I/O thread never takes.
//
// Lifetime: the instance behind the exported functions is created on first
// use and never destroyed, so a host that exits without shutting down does
// not run destructors against a live I/O thread. Other instances (tests')
// shut down in their destructor.

#ifndef TCPMSG_LINK_LINK_SERVICE_H_
#define TCPMSG_LINK_LINK_SERVICE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "link/backpressure.h"
#include "link/clock.h"
#include "link/connection.h"
#include "link/connector.h"
#include "link/endpoint.h"
#include "link/endpoint_counters.h"
#include "link/framing.h"
#include "link/keepalive.h"
#include "link/lookup_pool.h"
#include "link/lookups.h"
#include "link/metrics_writer.h"
#include "link/resolver.h"
#include "link/retry_delay.h"
#include "link/vexlink.h"
#include "platform/flat_index.h"

namespace tcpmsg {
namespace link {

// Connect timeout while the caller has set none (or a value <= 0).
constexpr int kDefaultConnectTimeoutMs = 2000;
// No connect attempt is given up sooner, whatever the caller set: the same
// value is the host's reply limit for writes, which may be tiny.
constexpr int kShortestConnectTimeoutMs = 250;
// The longest a caller waits for a connect before it goes on in the
// background.
constexpr std::chrono::milliseconds kConnectWait{50};
// Name lookups under way at once, at most.
constexpr int kMaxLookups = 8;
// How long Shutdown waits for the metrics writer's last file, from its own
// start: VEXNETShutdown as a whole returns within 250 ms.
constexpr std::chrono::milliseconds kMetricsFlush{200};

// Points where a test may hold the thread that reaches them, to force an
// interleaving of the I/O thread and Shutdown.
enum class LinkStep {
  kAttemptPastRunningCheck,  // I/O thread: an attempt found the service running
  kLookupsAbandoned,         // Shutdown's caller: before it joins the I/O thread
};

// What a LinkService is built from; the exported functions use the defaults.
struct LinkOptions {
  std::shared_ptr<Resolver> resolver = SystemResolver();
  const Clock* clock = &Clock::System();  // retry delays, remembered lookups
  KeepaliveSettings keepalive;
  int max_lookups = kMaxLookups;
  // Backpressure limits; unset: read from the environment at each Init.
  std::optional<BackpressureLimits> limits;
  // The metrics file; unset: VEXLINK_METRICS, read at each Init. Empty:
  // none.
  std::optional<std::string> metrics_path;
  std::chrono::milliseconds metrics_interval = kMetricsInterval;
  // The cap on retry delays (0: none); unset: VEXLINK_RETRY_MAX_MS at each
  // Init.
  std::optional<std::chrono::milliseconds> retry_max;
  // Framing rules and the flush time of held lines; unset: VEXLINK_FRAMING
  // and VEXLINK_LINE_FLUSH_MS at each Init (link_settings.h).
  std::optional<FramingRules> framing;
  std::optional<std::chrono::milliseconds> line_flush;
  // The spread of retry delays; null: at random (retry_delay.h).
  RetryPolicy::Spread retry_spread;
  // For tests: called at each LinkStep; null in the library's own service.
  std::function<void(LinkStep)> on_step;
};

class LinkService final : private ConnectionListener {
 public:
  static LinkService& Instance();

  explicit LinkService(LinkOptions options);
  ~LinkService() override;

  LinkService(const LinkService&) = delete;
  LinkService& operator=(const LinkService&) = delete;

  // Starts the I/O thread; true also when it already runs. Takes the
  // backpressure limits (LinkOptions) for this run, and starts the metrics
  // writer when a metrics file is named.
  bool Init();

  // Closes every connection, ends the connect attempts, abandons the name
  // lookups under way (no lookup starts from then until the next Init),
  // stops and joins the I/O thread, and forgets every endpoint (retry
  // delays included) and remembered lookup. Hands the metrics writer a last
  // file in which every endpoint has ended and waits for it until
  // kMetricsFlush after its own start. Does not wait for the network.
  // True also when not running; false when called on the I/O thread itself
  // (it cannot join itself), and false, still running as before, when
  // there was no memory to start the shutdown: it allocates before it
  // changes anything, and throws nothing.
  bool Shutdown();

  // The handle of the live connection to (host, port), or 0.
  //  - Live connection: its handle at once, without a system call or an
  //    allocation. A connection made in the background starts reading when
  //    its handle is first given out here.
  //  - Attempt under way: waits for it until kConnectWait after the attempt
  //    began, then 0.
  //  - Within the retry delay after a failed attempt: 0 at once.
  //  - After a failed attempt, once its retry delay has passed: starts the
  //    next attempt and gives 0 at once; callers that come while it is
  //    under way do not wait for it either.
  //  - Otherwise (the endpoint's first attempt, or the first after its
  //    connection ended) starts an attempt (bounded by the connect timeout)
  //    and waits as above.
  // On the I/O thread (inside the receiver) it never waits. 0 also when not
  // running. Arguments are checked by the caller.
  Handle Connect(const char* host, int port);

  // Closes the connection; once this returns, no delivery for the handle
  // starts. False for an unknown handle or when not running.
  bool Disconnect(Handle handle);

  // Connect attempts started and finished so far, for tests that step the
  // clock only once the network has answered. Any thread.
  struct AttemptCounts {
    std::uint64_t started = 0;
    std::uint64_t finished = 0;
  };
  AttemptCounts attempt_counts();

  // One VexnetStats record per endpoint known, into records (capacity of
  // them, record_size bytes each; see VEXNETGetStats); returns how many
  // endpoints there are, 0 when not running. Arguments are checked by the
  // caller. Never waits on the I/O thread; no system call.
  int GetStats(void* records, int record_size, int capacity);

  // Every endpoint's record, whole. Empty when not running.
  std::vector<VexnetStats> StatsSnapshot();

  void SetTimeout(int timeout_ms) { timeout_ms_.store(timeout_ms); }
  void SetReceiver(VexnetReceiver receiver) { receiver_.store(receiver); }

 private:
  // One endpoint asked for. Kept while running, so that its retry delay
  // holds. The lookup of a live connection reads the index's slots and this
  // entry alone.
  struct Entry {
    Entry(Endpoint e, const Clock& clock)
        : endpoint(std::move(e)), counters(clock) {}
    // What a connect to a live connection reads (the endpoint it compares,
    // then handle, handed_out and the connection's pointer) comes first, in
    // the entry's first 64 bytes: with thousands of stations polled in turn,
    // each further cache line is another miss.
    const Endpoint endpoint;
    // Guarded by mu_.
    Handle handle = 0;        // connection's, or 0
    bool handed_out = false;  // connection's handle given to a caller
    bool connecting = false;  // an attempt is under way
    std::shared_ptr<Connection> connection;  // live, or null
    // Its connections' deliveries; written by the I/O thread only.
    EndpointCounters counters;
    // Guarded by mu_.
    std::chrono::steady_clock::time_point wait_until;  // of that attempt
    Clock::TimePoint retry_at{};  // no attempt before, after a failure
    int failures = 0;  // counted failures since a lasting connection
    bool retrying = false;  // the last attempt failed: the next one waits not
    Clock::TimePoint connected_at{};  // of the connection, while there is one
    Framing framing = Framing::kBlocks;  // of its connections, fixed per run
    // Guarded by mu_: what the statistics show besides the counters.
    int state = VEXNET_STATE_CONNECTING;  // of the last attempt or connection
    Clock::TimePoint state_since{};
    char reason[sizeof(VexnetStats::reason)] = "";  // last failure or end
    std::uint64_t connects = 0;
    // The holdings of this endpoint's connections that may still hold
    // texts: the current connection's, last, and earlier ones not yet
    // found empty.
    std::vector<HoldingRef> holdings;
  };

  // The key an entry is found by: its endpoint, viewing the entry's own
  // copy of the host text.
  struct EntryEndpointOf {
    EndpointRef operator()(const Entry& entry) const {
      return entry.endpoint.ref();
    }
  };

  bool OnIoThread() const {
    return io_thread_.load() == std::this_thread::get_id();
  }
  std::chrono::milliseconds ConnectTimeout() const;

  // life_mu_ held.
  void StartMetrics();

  // mu_ held.
  Entry& AddEntryLocked(const char* host, int port);
  Handle HandOutLocked(Entry& entry);
  // wait: callers may wait up to kConnectWait for the attempt.
  void StartAttemptLocked(Entry& entry, bool wait);
  // reason: why it ended, for the statistics.
  void ForgetLocked(const Connection& connection, const std::string& reason);
  void SetStateLocked(Entry& entry, int state);
  void FillStatsLocked(const Entry& entry, Clock::TimePoint now,
                       VexnetStats* record) const;
  std::vector<VexnetStats> SnapshotLocked() const;
  // The last metrics file's records, each endpoint ended. After the I/O
  // thread is joined, before the endpoints are forgotten.
  std::vector<VexnetStats> EndedSnapshot();

  // I/O thread.
  void BeginAttempt(Entry* entry);
  void FinishAttempt(Entry* entry, const std::error_code& error,
                     asio::ip::tcp::socket socket);
  void CloseEverything(
      const std::vector<std::shared_ptr<Connection>>& connections);
  void RunIoThread();

  // ConnectionListener, I/O thread.
  void OnBlock(Handle handle, unsigned char* data, int length) override;
  void OnEnded(const std::shared_ptr<Connection>& connection,
               const std::error_code& error) override;

  void Step(LinkStep step) const {
    if (on_step_) on_step_(step);
  }

  const Clock& clock_;
  const KeepaliveSettings keepalive_;
  const std::function<void(LinkStep)> on_step_;
  const std::optional<BackpressureLimits> limits_;
  const std::optional<std::string> metrics_path_;
  const std::chrono::milliseconds metrics_interval_;
  const std::optional<std::chrono::milliseconds> retry_max_;
  const std::optional<FramingRules> framing_;
  const std::optional<std::chrono::milliseconds> line_flush_;
  const RetryPolicy::Spread retry_spread_;
  // Set by Init for the run, before the I/O thread starts; read under mu_
  // or on the I/O thread.
  RetryPolicy retry_;
  FramingRules framing_rules_;
  std::chrono::milliseconds line_flush_in_force_{500};
  // Co-owned by every Holding, so blocks freed after this service is gone
  // still find it.
  const std::shared_ptr<Backpressure> flow_;
  // Every connection's reads land here, on the I/O thread.
  const std::unique_ptr<ReadBuffer> read_buffer_;
  // Outlives every run, and each lookup thread co-owns it.
  const std::shared_ptr<LookupPool> pool_;

  std::mutex life_mu_;
  std::thread thread_;  // guarded by life_mu_
  std::unique_ptr<MetricsWriter> metrics_;  // guarded by life_mu_; per run
  std::atomic<std::thread::id> io_thread_{};

  // One per run, created by Init and destroyed by Shutdown once the I/O
  // thread has stopped (asio keeps no thread of its own past that). Read by
  // callers only under mu_ while running_.
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<Lookups> lookups_;  // I/O thread, per run

  std::mutex mu_;
  std::condition_variable attempt_done_;  // with mu_
  bool running_ = false;
  std::uint64_t run_ = 0;  // counts Inits and Shutdowns
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>>
      work_;
  Handle last_handle_ = 0;
  // Every endpoint asked for, in the order first asked. A deque never moves
  // its elements, so an Entry* stays valid until Shutdown clears it.
  std::deque<Entry> entries_;
  FlatIndex<Entry, EndpointRef, EntryEndpointOf, EndpointRefHash> by_endpoint_;
  std::map<Handle, std::shared_ptr<Connection>> by_handle_;
  AttemptCounts attempts_;

  // I/O thread only: the attempts under way, so that they can be cancelled.
  std::unordered_map<Connector*, std::shared_ptr<Connector>> connectors_;

  std::atomic<int> timeout_ms_{0};
  std::atomic<VexnetReceiver> receiver_{nullptr};
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_LINK_SERVICE_H_
