#include "link/lookup_pool.h"

#include <system_error>
#include <utility>

#include <asio/error.hpp>

#include "link/module_pin.h"

namespace tcpmsg {
namespace link {

std::shared_ptr<LookupPool> LookupPool::Create(
    std::shared_ptr<Resolver> resolver, int max_busy) {
  return std::shared_ptr<LookupPool>(
      new LookupPool(std::move(resolver), max_busy));
}

LookupPool::LookupPool(std::shared_ptr<Resolver> resolver, int max_busy)
    : resolver_(std::move(resolver)), max_busy_(max_busy) {}

bool LookupPool::Start(const std::string& host, Done done) {
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!open_ || busy_ >= max_busy_) return false;
    id = ++last_id_;
    jobs_[id] = std::move(done);
    ++busy_;
  }
  // Outside the lock: starting a pinned thread may wait for the system's
  // loader lock. The thread holds the pool, and through it the resolver,
  // for as long as it runs; it finds its callback under mu_.
  std::shared_ptr<LookupPool> self = shared_from_this();
  if (StartPinnedThread([self, id, host] { self->Run(id, host); })) {
    return true;
  }
  std::lock_guard<std::mutex> lock(mu_);
  jobs_.erase(id);  // no thread: treated as busy
  --busy_;
  return false;
}

int LookupPool::Abandon() noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  open_ = false;
  const int left = static_cast<int>(jobs_.size());
  jobs_.clear();
  return left;
}

void LookupPool::Open() {
  std::lock_guard<std::mutex> lock(mu_);
  open_ = true;
}

void LookupPool::Run(std::uint64_t id, const std::string& host) {
  LookupResult result;
  try {
    result = resolver_->Lookup(host);
  } catch (...) {
    result = LookupResult{};
    result.error = asio::error::host_not_found;
  }
  std::lock_guard<std::mutex> lock(mu_);
  --busy_;
  const auto job = jobs_.find(id);
  if (job == jobs_.end()) return;  // abandoned: nobody wants the result
  try {
    if (job->second) job->second(host, std::move(result));
  } catch (...) {
    // The callback only posts to the I/O thread; without memory for that
    // the waiting connect ends by its timeout instead.
  }
  jobs_.erase(job);
}

}  // namespace link
}  // namespace tcpmsg
