/*
 * Counts the blocks a connection has handed out and not got back, pauses the connection when its
 * own holdings or the shared total pass a limit, and wakes it once enough has been freed. A
 * DeliveryScope marks the thread, so that the allocator can charge new blocks to the right Holding
 * through AddBlock; RemoveBlock undoes this from any thread and starts the wake-ups. The counters
 * are atomics changed without the lock, while pause state, wake function and waiting list change
 * under the mutex of the shared Backpressure.
 */
#include "link/backpressure.h"

#include <utility>

#include "link/block_cost.h"
#include "link/env_number.h"

namespace tcpmsg {
namespace link {
namespace {

// Null outside a delivery. Being per thread, it keeps deliveries running at the same time apart.
thread_local Holding* t_delivering = nullptr;

// Below this the total lets connections paused by it resume: 90% of the
// limit. Without a limit, never reached from below.
std::uint64_t ResumeTotal(std::uint64_t max_total) {
  // The division rounds down: 1000 gives 900 and 1005 gives 905.
  return max_total - max_total / 10;
}

}  // namespace

// A limit of 0 switches that check off.
BackpressureLimits BackpressureLimits::FromEnvironment() {
  const BackpressureLimits defaults;
  BackpressureLimits limits;
  limits.max_blocks =
      EnvNumber("VEXLINK_MAX_PENDING_BLOCKS", defaults.max_blocks);
  limits.max_bytes = EnvNumber("VEXLINK_MAX_PENDING_BYTES", defaults.max_bytes);
  limits.max_total_bytes =
      EnvNumber("VEXLINK_MAX_TOTAL_BYTES", defaults.max_total_bytes);
  return limits;
}

// --- Holding ---------------------------------------------------------------

Holding::Holding(std::shared_ptr<Backpressure> flow) : flow_(std::move(flow)) {}

void Holding::Unref() {
  // The release and acquire ordering makes writes of other owners visible before the last one
  // deletes.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void Holding::AddBlock(std::uint64_t bytes) {
  // The reference keeps the Holding alive until the block is freed, even if its connection has
  // gone by then.
  Ref();
  blocks_.fetch_add(1);
  bytes_.fetch_add(bytes);
  flow_->total_bytes_.fetch_add(bytes);
  flow_->total_cost_.fetch_add(BlockCost(bytes));
}

void Holding::RemoveBlock(std::uint64_t bytes) {
  Backpressure& flow = *flow_;
  const std::uint64_t cost = BlockCost(bytes);
  blocks_.fetch_sub(1);
  bytes_.fetch_sub(bytes);
  flow.total_bytes_.fetch_sub(bytes);
  const std::uint64_t before = flow.total_cost_.fetch_sub(cost);
  // Stores above, loads below, all sequentially consistent: a pause decided
  // at the same moment either sees these counts or is seen here.
  if (paused_.load()) flow.WakeIfAllowed(this);
  if (flow.waiting_count_.load() > 0) {
    const std::uint64_t low =
        ResumeTotal(flow.max_total_.load(std::memory_order_relaxed));
    // True only for the release that crosses the mark: with a mark of 900, going from 950 to 850
    // wakes, going on to 800 does not.
    if (before >= low && before - cost < low) flow.WakeWaitingForTotal();
  }
  Unref();  // the block's reference; may delete this
}

// The values are loaded one after another and may not belong to the same moment.
HeldCounts Holding::counts() const {
  HeldCounts counts;
  counts.blocks = blocks_.load();
  counts.bytes = bytes_.load();
  counts.cost = cost();
  counts.total_bytes = flow_->total_bytes_.load();
  counts.total_cost = flow_->total_cost_.load();
  return counts;
}

void Holding::Attach(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(flow_->mu_);
  wake_ = std::move(wake);
}

// The wake function runs under this same mutex, so once Detach returns it is neither running nor
// called again. Blocks still out keep counting towards the total.
void Holding::Detach() {
  std::lock_guard<std::mutex> lock(flow_->mu_);
  wake_ = nullptr;
  if (by_total_) flow_->RemoveWaitingLocked(this);
  by_total_ = false;
  paused_.store(false);
}

// Returns true if the caller must stop until woken. Call it only while not paused, since a second
// pause by the total would link the Holding twice.
bool Holding::PauseIfOverLimit() {
  Backpressure& flow = *flow_;
  const std::uint64_t max_blocks = flow.max_blocks_.load(std::memory_order_relaxed);
  const std::uint64_t max_bytes = flow.max_bytes_.load(std::memory_order_relaxed);
  const std::uint64_t max_total = flow.max_total_.load(std::memory_order_relaxed);
  const bool over_own = (max_blocks != 0 && blocks_.load() > max_blocks) ||
                        (max_bytes != 0 && cost() > max_bytes);
  const bool over_total = max_total != 0 && flow.total_cost_.load() > max_total;
  if (!over_own && !over_total) return false;

  std::lock_guard<std::mutex> lock(flow.mu_);
  // Announced before the counts are looked at again: a block freed from
  // here on sees the pause and wakes it; one freed before is counted below.
  paused_.store(true);
  by_total_ = over_total;
  if (by_total_) flow.AddWaitingLocked(this);
  if (flow.MayResumeLocked(*this)) {
    if (by_total_) flow.RemoveWaitingLocked(this);
    by_total_ = false;
    paused_.store(false);
    return false;
  }
  return true;
}

HoldingRef& HoldingRef::operator=(HoldingRef&& other) noexcept {
  if (this != &other) {
    // The old reference is dropped and the other's taken over, so no count rises.
    if (holding_ != nullptr) holding_->Unref();
    holding_ = other.holding_;
    other.holding_ = nullptr;
  }
  return *this;
}

// --- Backpressure ----------------------------------------------------------

std::shared_ptr<Backpressure> Backpressure::Create() {
  // NewHolding uses shared_from_this, which needs a shared_ptr owner.
  std::shared_ptr<Backpressure> flow(new Backpressure());
  flow->SetLimits(BackpressureLimits());
  return flow;
}

void Backpressure::SetLimits(const BackpressureLimits& limits) {
  max_blocks_.store(limits.max_blocks);
  max_bytes_.store(limits.max_bytes);
  max_total_.store(limits.max_total_bytes);
}

HoldingRef Backpressure::NewHolding() {
  return HoldingRef(new Holding(shared_from_this()));
}

// Resuming needs less than half of the own limits, so a connection does not flip at the edge: with
// 10 blocks allowed it pauses at 11 and resumes at 4.
bool Backpressure::MayResumeLocked(const Holding& holding) const {
  const std::uint64_t blocks = holding.blocks_.load();
  // With no blocks out, no release of its own could wake it later.
  if (blocks == 0) return true;
  const std::uint64_t max_blocks = max_blocks_.load(std::memory_order_relaxed);
  const std::uint64_t max_bytes = max_bytes_.load(std::memory_order_relaxed);
  if (max_blocks != 0 && blocks * 2 >= max_blocks) return false;
  if (max_bytes != 0 && holding.cost() * 2 >= max_bytes) return false;
  if (!holding.by_total_) return true;
  const std::uint64_t max_total = max_total_.load(std::memory_order_relaxed);
  return max_total == 0 || total_cost_.load() < ResumeTotal(max_total);
}

void Backpressure::ResumeLocked(Holding* holding) {
  if (holding->by_total_) RemoveWaitingLocked(holding);
  holding->by_total_ = false;
  holding->paused_.store(false);
  // Called with the mutex held, so the wake function must not call back into anything that takes
  // it.
  if (holding->wake_) holding->wake_();
}

// Newest first; the links inside the Holding let it be removed without a search.
void Backpressure::AddWaitingLocked(Holding* holding) {
  holding->prev_waiting_ = nullptr;
  holding->next_waiting_ = first_waiting_;
  if (first_waiting_ != nullptr) first_waiting_->prev_waiting_ = holding;
  first_waiting_ = holding;
  waiting_count_.fetch_add(1);
}

void Backpressure::RemoveWaitingLocked(Holding* holding) {
  if (holding->prev_waiting_ != nullptr) {
    holding->prev_waiting_->next_waiting_ = holding->next_waiting_;
  } else {
    first_waiting_ = holding->next_waiting_;
  }
  if (holding->next_waiting_ != nullptr) {
    holding->next_waiting_->prev_waiting_ = holding->prev_waiting_;
  }
  holding->prev_waiting_ = nullptr;
  holding->next_waiting_ = nullptr;
  waiting_count_.fetch_sub(1);
}

void Backpressure::WakeIfAllowed(Holding* holding) {
  std::lock_guard<std::mutex> lock(mu_);
  // The flag is read again under the lock, so two releases at once give one wake-up.
  if (holding->paused_.load() && MayResumeLocked(*holding)) {
    ResumeLocked(holding);
  }
}

void Backpressure::WakeWaitingForTotal() {
  std::lock_guard<std::mutex> lock(mu_);
  Holding* next = first_waiting_;
  while (next != nullptr) {
    Holding* const holding = next;
    next = holding->next_waiting_;  // before ResumeLocked unlinks it
    if (MayResumeLocked(*holding)) ResumeLocked(holding);
  }
}

// --- DeliveryScope -----------------------------------------------------------

DeliveryScope::DeliveryScope(Holding* holding) : previous_(t_delivering) {
  // The previous value is kept, so nested scopes work if they end in reverse order on the same
  // thread.
  t_delivering = holding;
}

DeliveryScope::~DeliveryScope() { t_delivering = previous_; }

Holding* DeliveringHolding() { return t_delivering; }

}  // namespace link
}  // namespace tcpmsg
