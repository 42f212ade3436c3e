/*
 * Answers a name from memory where it can and otherwise gathers the askers until one pool lookup
 * ends. Find checks the remembered answer, then the list of waiters, then starts a lookup; its
 * result is posted to OnLookedUp, which stores it before telling the waiters.
 */
#include "link/lookups.h"

#include <utility>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "link/retry_delay.h"

namespace tcpmsg {
namespace link {

Lookups::Lookups(asio::io_context& io, std::shared_ptr<LookupPool> pool,
                 const Clock& clock, RetryPolicy retry)
    : io_(io), pool_(std::move(pool)), clock_(clock), retry_(std::move(retry)) {}

bool Lookups::Find(const std::string& host, Done done) {
  const auto known = remembered_.find(host);
  // An expired entry is passed over but stays in the map, since its failure count feeds the next
  // delay.
  if (known != remembered_.end() && clock_.Now() < known->second.expires) {
    done(known->second.result);
    return true;
  }
  const auto under_way = waiting_.find(host);
  if (under_way != waiting_.end()) {
    under_way->second.push_back(std::move(done));
    return true;
  }
  // The result comes back on the I/O thread, after this call has returned.
  Lookups* const self = this;
  asio::io_context* const io = &io_;
  const bool started = pool_->Start(
      host, [self, io](const std::string& name, LookupResult result) {
        asio::post(*io, [self, name, result = std::move(result)]() mutable {
          self->OnLookedUp(name, std::move(result));
        });
      });
  if (!started) return false;
  // Registered only once the lookup has started: a list without one would make later calls for
  // this host wait for nothing.
  waiting_[host].push_back(std::move(done));
  return true;
}

void Lookups::OnLookedUp(const std::string& host, LookupResult result) {
  if (!result.error && result.addresses.empty()) {
    result.error = asio::error::host_not_found;
  }
  Remembered& known = remembered_[host];
  if (result.error) {
    ++known.failures;
    const auto shortest = retry_.Capped(RetryKind::kNoAnswer, known.failures) *
                          (1.0 - kRetrySpread);
    known.expires =
        clock_.Now() +
        std::chrono::duration_cast<std::chrono::milliseconds>(shortest);
  } else {
    known.failures = 0;
    known.expires = clock_.Now() + kLookupLifetime;
  }
  known.result = result;

  std::vector<Done> waiting;
  const auto found = waiting_.find(host);
  if (found != waiting_.end()) {
    // Taken out of the map first, so a waiter that calls Find for this host cannot grow the list
    // being walked.
    waiting.swap(found->second);
    waiting_.erase(found);
  }
  // A waiter may start further lookups; result is this call's own copy.
  for (Done& done : waiting) done(result);
}

}  // namespace link
}  // namespace tcpmsg
