#include "link/link_service.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <future>
#include <utility>
#include <vector>

#include <asio/post.hpp>

#include "link/connect_error.h"
#include "link/link_settings.h"
#include "link/link_trace.h"
#include "link/retry_delay.h"
#include "link/stats_record.h"

namespace tcpmsg {
namespace link {

LinkService& LinkService::Instance() {
  static LinkService* const instance = new LinkService(LinkOptions{});
  return *instance;
}

LinkService::LinkService(LinkOptions options)
    : clock_(*options.clock),
      keepalive_(options.keepalive),
      on_step_(std::move(options.on_step)),
      limits_(options.limits),
      metrics_path_(std::move(options.metrics_path)),
      metrics_interval_(options.metrics_interval),
      retry_max_(options.retry_max),
      framing_(std::move(options.framing)),
      line_flush_(options.line_flush),
      retry_spread_(std::move(options.retry_spread)),
      flow_(Backpressure::Create()),
      read_buffer_(std::make_unique<ReadBuffer>()),
      pool_(LookupPool::Create(std::move(options.resolver),
                               options.max_lookups)) {}

LinkService::~LinkService() { Shutdown(); }

bool LinkService::Init() {
  std::lock_guard<std::mutex> life(life_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) return true;
  }
  flow_->SetLimits(limits_ ? *limits_ : BackpressureLimits::FromEnvironment());
  LinkSettings settings = LinkSettings::FromEnvironment();
  if (retry_max_) settings.retry_max = *retry_max_;
  if (framing_) settings.framing = *framing_;
  if (line_flush_) settings.line_flush = *line_flush_;
  TraceSettings(settings.Describe());
  retry_ = RetryPolicy(settings.retry_max, retry_spread_);
  framing_rules_ = settings.framing;
  line_flush_in_force_ = settings.line_flush;
  // The previous run, if any, has been joined and its io_context destroyed.
  pool_->Open();
  io_ = std::make_unique<asio::io_context>();
  lookups_ = std::make_unique<Lookups>(*io_, pool_, clock_, retry_);
  auto work = asio::make_work_guard(*io_);
  thread_ = std::thread(&LinkService::RunIoThread, this);
  io_thread_.store(thread_.get_id());
  {
    std::lock_guard<std::mutex> lock(mu_);
    work_.emplace(std::move(work));
    running_ = true;
    ++run_;
  }
  StartMetrics();
  return true;
}

void LinkService::StartMetrics() {
  std::string path;
  if (metrics_path_) {
    path = *metrics_path_;
  } else if (const char* named = std::getenv("VEXLINK_METRICS")) {
    path = named;
  }
  if (path.empty()) return;
  MetricsWriterOptions options;
  options.path = std::move(path);
  options.interval = metrics_interval_;
  options.collect = [this] { return StatsSnapshot(); };
  metrics_ = MetricsWriter::Start(std::move(options));
}

bool LinkService::Shutdown() {
  if (OnIoThread()) return false;
  const auto metrics_until = std::chrono::steady_clock::now() + kMetricsFlush;
  std::lock_guard<std::mutex> life(life_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return true;
    // All that allocates comes before any change: should it fail, the
    // service runs on as it was and a later Shutdown tries again. Nothing
    // from here on throws, so no half-stopped state (a joinable thread
    // nobody joins) is ever left behind.
    try {
      std::vector<std::shared_ptr<Connection>> connections;
      connections.reserve(by_handle_.size());
      for (const auto& entry : by_handle_) connections.push_back(entry.second);
      // Runs once this lock is released, by when running_ is false.
      asio::post(*io_, [this, connections = std::move(connections)] {
        CloseEverything(connections);
      });
    } catch (const std::exception&) {
      return false;
    }
    running_ = false;
    ++run_;  // wakes connects waiting for an attempt, which now give 0
    // Without the guard, run() returns once the closes and the aborted
    // reads, connects and timers have been handled.
    work_.reset();
  }
  attempt_done_.notify_all();
  // From here no lookup starts and none posts to io_; those still blocked
  // in the resolver end by themselves.
  pool_->Abandon();
  Step(LinkStep::kLookupsAbandoned);
  thread_.join();
  io_thread_.store(std::thread::id());
  // The I/O thread has stopped: nothing else touches these any more.
  connectors_.clear();
  std::optional<std::vector<VexnetStats>> last;
  if (metrics_) {
    try {
      last = EndedSnapshot();
    } catch (const std::exception&) {
      // Without memory for it, the last file is not written.
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    by_endpoint_.Clear();
    entries_.clear();
    by_handle_.clear();
  }
  lookups_.reset();
  io_.reset();
  if (metrics_) {
    metrics_->Stop(std::move(last), metrics_until);
    metrics_.reset();
  }
  return true;
}

Handle LinkService::Connect(const char* host, int port) {
  const EndpointRef key{host, port};
  std::unique_lock<std::mutex> lock(mu_);
  if (!running_) return 0;
  Entry* entry = by_endpoint_.Find(key);
  if (entry != nullptr && entry->connection) return HandOutLocked(*entry);

  if (entry == nullptr) {
    entry = &AddEntryLocked(host, port);
    StartAttemptLocked(*entry, true);
  } else if (!entry->connecting) {
    if (clock_.Now() < entry->retry_at) return 0;
    // A retry goes on in the background: with short delays, waiting for
    // every retry of many dead stations would eat the host's time.
    StartAttemptLocked(*entry, !entry->retrying);
  }
  if (OnIoThread()) return 0;  // the attempt needs this very thread

  // Callers that come while the attempt is under way wait only for what is
  // left of its first caller's wait. Run and deadline are copies: a
  // Shutdown while this waits frees the entry.
  const std::uint64_t run = run_;
  const auto deadline = entry->wait_until;
  // A retry's callers, and those that come after the wait, leave at once:
  // even a wait that has timed out lets go of the lock, long enough for an
  // attempt to finish, and the answer would then depend on the timing.
  if (std::chrono::steady_clock::now() >= deadline) return 0;
  attempt_done_.wait_until(lock, deadline, [&] {
    return run_ != run || !entry->connecting;
  });
  if (run_ != run || !entry->connection) return 0;  // entry may be gone
  return HandOutLocked(*entry);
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
    ForgetLocked(*connection, "disconnected");
    if (!OnIoThread()) {
      // Posted while running_ holds, so it runs before any Shutdown lets the
      // I/O thread end.
      auto done = std::make_shared<std::promise<void>>();
      closed = done->get_future();
      asio::post(*io_, [connection, done] {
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

std::chrono::milliseconds LinkService::ConnectTimeout() const {
  int timeout_ms = timeout_ms_.load();
  if (timeout_ms <= 0) timeout_ms = kDefaultConnectTimeoutMs;
  return std::chrono::milliseconds(
      std::max(timeout_ms, kShortestConnectTimeoutMs));
}

LinkService::Entry& LinkService::AddEntryLocked(const char* host, int port) {
  // The index keys the entry by its own copy of the host text.
  if (!by_endpoint_.Reserve(entries_.size() + 1)) throw std::bad_alloc();
  Entry& entry = entries_.emplace_back(Endpoint{host, port}, clock_);
  by_endpoint_.Insert(&entry);
  entry.framing = framing_rules_.For(entry.endpoint.host, port);
  return entry;
}

Handle LinkService::HandOutLocked(Entry& entry) {
  if (!entry.handed_out) {
    // Reading starts only now, so that no block arrives for a handle that
    // no caller has seen. Posted under mu_: a Disconnect's close, posted
    // later, runs after it.
    entry.handed_out = true;
    std::shared_ptr<Connection> connection = entry.connection;
    asio::post(*io_, [connection] { connection->Start(); });
  }
  return entry.handle;
}

LinkService::AttemptCounts LinkService::attempt_counts() {
  std::lock_guard<std::mutex> lock(mu_);
  return attempts_;
}

void LinkService::StartAttemptLocked(Entry& entry, bool wait) {
  entry.connecting = true;
  SetStateLocked(entry, VEXNET_STATE_CONNECTING);
  entry.wait_until = std::chrono::steady_clock::now();
  if (wait) entry.wait_until += kConnectWait;
  ++attempts_.started;
  // Entries live until Shutdown has joined the I/O thread.
  Entry* const target = &entry;
  asio::post(*io_, [this, target] { BeginAttempt(target); });
}

void LinkService::ForgetLocked(const Connection& connection,
                               const std::string& reason) {
  const auto by_handle = by_handle_.find(connection.handle());
  if (by_handle != by_handle_.end() && by_handle->second.get() == &connection) {
    by_handle_.erase(by_handle);
  }
  Entry* const found = by_endpoint_.Find(connection.endpoint().ref());
  if (found != nullptr && found->connection.get() == &connection) {
    Entry& entry = *found;
    entry.connection.reset();
    entry.handle = 0;
    entry.handed_out = false;
    SetStateLocked(entry, VEXNET_STATE_ENDED);
    SetStatsText(entry.reason, sizeof entry.reason, reason);
    // The next attempt comes at once; only a connection that lasted wipes
    // the failures before it.
    if (clock_.Now() - entry.connected_at >= kLastingConnection) {
      entry.failures = 0;
    }
  }
}

void LinkService::SetStateLocked(Entry& entry, int state) {
  entry.state = state;
  entry.state_since = clock_.Now();
}

void LinkService::BeginAttempt(Entry* entry) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
  }
  // A Shutdown may begin from here on: the lookup pool then refuses the
  // attempt's lookup, and the attempt ends like any failed one.
  Step(LinkStep::kAttemptPastRunningCheck);
  std::shared_ptr<Connector> connector;
  try {
    connector = std::make_shared<Connector>(*io_, *lookups_, entry->endpoint,
                                            ConnectTimeout());
    connectors_.emplace(connector.get(), connector);
  } catch (const std::exception&) {
    // Without memory for the attempt it fails like any other, and is tried
    // again after the retry delay.
    return FinishAttempt(entry,
                         std::make_error_code(std::errc::not_enough_memory),
                         asio::ip::tcp::socket(*io_));
  }
  Connector* const key = connector.get();
  // From here the attempt ends by its deadline at the latest.
  connector->Start([this, entry, key](const std::error_code& error,
                                      asio::ip::tcp::socket socket) {
    connectors_.erase(key);
    FinishAttempt(entry, error, std::move(socket));
  });
}

void LinkService::FinishAttempt(Entry* entry, const std::error_code& error,
                                asio::ip::tcp::socket socket) {
  // Set before anyone can see the connection; a failure here only costs
  // the early notice of a vanished peer.
  if (!error) EnableKeepalive(socket, keepalive_);
  Handle handle = 0;
  std::chrono::milliseconds delay{0};
  const std::string reason = error ? ConnectFailureReason(error) : "";
  {
    std::lock_guard<std::mutex> lock(mu_);
    // After Shutdown nobody waits: a socket that connected late closes when
    // it goes out of scope here.
    if (!running_) return;
    entry->connecting = false;
    ++attempts_.finished;
    if (error) {
      const RetryKind kind = RetryKindOf(error);
      if (kind != RetryKind::kLookupsBusy) ++entry->failures;
      delay = retry_.Delay(kind, entry->failures);
      entry->retry_at = clock_.Now() + delay;
      entry->retrying = true;
      SetStateLocked(*entry, VEXNET_STATE_RETRYING);
      SetStatsText(entry->reason, sizeof entry->reason, reason);
    } else {
      entry->retrying = false;
      entry->connected_at = clock_.Now();
      handle = ++last_handle_;
      HoldingRef holding = flow_->NewHolding();
      // Earlier connections' holdings that hold nothing now never will.
      auto& held = entry->holdings;
      held.erase(std::remove_if(held.begin(), held.end(),
                                [](const HoldingRef& h) {
                                  return h->counts().blocks == 0;
                                }),
                 held.end());
      holding->Ref();
      held.emplace_back(holding.get());
      ConnectionListener* const listener = this;
      FramingSettings framing;
      framing.framing = entry->framing;
      framing.flush_after = line_flush_in_force_;
      auto connection = std::make_shared<Connection>(
          handle, entry->endpoint, std::move(socket), listener,
          read_buffer_.get(), std::move(holding), &entry->counters,
          framing);
      ++entry->connects;
      SetStateLocked(*entry, VEXNET_STATE_CONNECTED);
      entry->counters.ReadingStarted();
      entry->connection = connection;
      entry->handle = handle;
      entry->handed_out = false;
      by_handle_[handle] = std::move(connection);
    }
  }
  if (error) {
    TraceConnectFailed(entry->endpoint, error, delay);
  } else {
    TraceConnected(entry->endpoint, handle);
  }
  attempt_done_.notify_all();
}

void LinkService::CloseEverything(
    const std::vector<std::shared_ptr<Connection>>& connections) {
  for (const auto& connection : connections) connection->Close();
  // Cancel() calls back into connectors_ (erasing): walk a copy.
  std::vector<std::shared_ptr<Connector>> attempts;
  for (const auto& entry : connectors_) attempts.push_back(entry.second);
  for (const auto& attempt : attempts) attempt->Cancel();
}

void LinkService::RunIoThread() {
  for (;;) {
    try {
      io_->run();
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

void LinkService::OnEnded(const std::shared_ptr<Connection>& connection,
                          const std::error_code& error) {
  const std::string reason = ConnectionEndReason(error);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;  // shutting down: not the peer's doing
    ForgetLocked(*connection, reason);
  }
  TraceConnectionEnded(connection->handle(), connection->endpoint(), error);
}

int LinkService::GetStats(void* records, int record_size, int capacity) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_) return 0;
  const Clock::TimePoint now = clock_.Now();
  auto* out = static_cast<unsigned char*>(records);
  int filled = 0;
  for (const Entry& entry : entries_) {
    if (filled == capacity) break;
    VexnetStats record;
    FillStatsLocked(entry, now, &record);
    StoreStatsRecord(record, out + static_cast<std::size_t>(filled) *
                                       static_cast<std::size_t>(record_size),
                     record_size);
    ++filled;
  }
  return static_cast<int>(std::min<std::size_t>(entries_.size(), INT_MAX));
}

std::vector<VexnetStats> LinkService::StatsSnapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_) return {};
  return SnapshotLocked();
}

std::vector<VexnetStats> LinkService::SnapshotLocked() const {
  std::vector<VexnetStats> records(entries_.size());
  const Clock::TimePoint now = clock_.Now();
  std::size_t index = 0;
  for (const Entry& entry : entries_) {
    FillStatsLocked(entry, now, &records[index++]);
  }
  return records;
}

std::vector<VexnetStats> LinkService::EndedSnapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<VexnetStats> records = SnapshotLocked();
  for (VexnetStats& record : records) {
    record.handle = 0;
    record.next_try_ms = -1;  // none: the library stops
    if (record.state != VEXNET_STATE_ENDED) {
      record.state = VEXNET_STATE_ENDED;
      record.state_ms = 0;
      SetStatsText(record.reason, sizeof record.reason, "shut down");
    }
  }
  return records;
}

void LinkService::FillStatsLocked(const Entry& entry, Clock::TimePoint now,
                                  VexnetStats* record) const {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto ms_since = [now](Clock::TimePoint then) -> long long {
    return std::max<long long>(0, duration_cast<milliseconds>(now - then).count());
  };
  std::memset(record, 0, sizeof *record);
  record->size = static_cast<int>(sizeof *record);
  record->port = entry.endpoint.port;
  record->framing = static_cast<int>(entry.framing);
  Clock::TimePoint since = entry.state_since;
  record->next_try_ms = -1;
  if (entry.connection) {
    record->handle = entry.handle;
    record->state = entry.counters.paused(&since) ? VEXNET_STATE_PAUSED
                                                  : VEXNET_STATE_CONNECTED;
  } else if (entry.connecting) {
    record->state = VEXNET_STATE_CONNECTING;
  } else if (entry.state == VEXNET_STATE_RETRYING) {
    record->state = VEXNET_STATE_RETRYING;
    record->next_try_ms = std::max<long long>(
        0, duration_cast<milliseconds>(entry.retry_at - now).count());
  } else {
    // The next connect tries again at once.
    record->state = VEXNET_STATE_ENDED;
    record->next_try_ms = 0;
  }
  record->state_ms = ms_since(since);
  const std::optional<Clock::TimePoint> last_block =
      entry.counters.last_block();
  record->last_block_ms = last_block ? ms_since(*last_block) : -1;
  record->connects = entry.connects;
  record->blocks = entry.counters.blocks();
  record->bytes = entry.counters.bytes();
  for (const HoldingRef& holding : entry.holdings) {
    const HeldCounts held = holding->counts();
    record->held_texts += held.blocks;
    record->held_bytes += held.bytes;
    record->held_cost += held.cost;
  }
  SetStatsText(record->reason, sizeof record->reason, entry.reason);
  SetStatsText(record->host, sizeof record->host, entry.endpoint.host);
}

}  // namespace link
}  // namespace tcpmsg
