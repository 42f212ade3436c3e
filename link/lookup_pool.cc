#include "link/lookup_pool.h"

#include <system_error>
#include <utility>

#include <asio/error.hpp>

#include "link/module_pin.h"

namespace tcpmsg {
namespace link {
namespace {

void JoinAll(std::vector<std::thread>* threads) {
  for (std::thread& thread : *threads) thread.join();
}

}  // namespace

std::shared_ptr<LookupPool> LookupPool::Create(
    std::shared_ptr<Resolver> resolver, int max_busy) {
  return std::shared_ptr<LookupPool>(
      new LookupPool(std::move(resolver), max_busy));
}

LookupPool::LookupPool(std::shared_ptr<Resolver> resolver, int max_busy)
    : resolver_(std::move(resolver)), max_busy_(max_busy) {}

bool LookupPool::Start(const std::string& host, Done done) {
  std::vector<std::thread> finished;
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished = TakeFinishedLocked();
    if (busy_ < max_busy_) {
      const std::uint64_t id = ++last_id_;
      Job& job = jobs_[id];
      job.done = std::move(done);
      try {
        // The thread holds the pool, and through it the resolver, for as
        // long as it runs. It finds its job under mu_, which is held here
        // until the job is complete.
        job.thread = std::thread(
            [self = shared_from_this(), id, host] { self->Run(id, host); });
        ++busy_;
        started = true;
      } catch (const std::system_error&) {
        jobs_.erase(id);  // no thread: treated as busy
      }
    }
  }
  JoinAll(&finished);
  return started;
}

int LookupPool::Abandon() {
  std::vector<std::thread> finished;
  int left = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished = TakeFinishedLocked();
    for (auto& entry : jobs_) {
      entry.second.thread.detach();
      ++left;
    }
    jobs_.clear();
  }
  if (left > 0) PinThisModule();
  JoinAll(&finished);
  return left;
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
    if (job->second.done) job->second.done(host, std::move(result));
  } catch (...) {
    // The callback only posts to the I/O thread; without memory for that
    // the waiting connect ends by its timeout instead.
  }
  job->second.done = nullptr;
  job->second.finished = true;
}

std::vector<std::thread> LookupPool::TakeFinishedLocked() {
  std::vector<std::thread> finished;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (!it->second.finished) {
      ++it;
      continue;
    }
    finished.push_back(std::move(it->second.thread));
    it = jobs_.erase(it);
  }
  return finished;
}

}  // namespace link
}  // namespace tcpmsg
