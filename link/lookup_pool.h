// Name lookups on threads of our own, at most a fixed number at a time.
//
// A lookup blocked in the system resolver cannot be interrupted, so it is
// given a thread of its own that nothing waits for: a pinned thread
// (module_pin.h), which keeps the library loaded until it has ended, also
// when the host unloads the driver meanwhile. At shutdown, Abandon() drops
// the callbacks of the lookups under way and refuses new ones until Open();
// their threads end by themselves. Such a thread touches only what it
// co-owns: the pool (through a shared_ptr) and the resolver (the pool's).
//
// Threads: Start, Abandon and Open may be called from any thread; mu_
// guards every member. A lookup thread calls its callback with mu_ held, so
// once Abandon has cleared the callbacks under mu_, none of them runs again.
// A callback must therefore be short and must not call into the pool.

#ifndef TCPMSG_LINK_LOOKUP_POOL_H_
#define TCPMSG_LINK_LOOKUP_POOL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "link/resolver.h"

namespace tcpmsg {
namespace link {

class LookupPool : public std::enable_shared_from_this<LookupPool> {
 public:
  // Called on the lookup thread, with the host and what it resolved to.
  using Done = std::function<void(const std::string& host, LookupResult result)>;

  static std::shared_ptr<LookupPool> Create(std::shared_ptr<Resolver> resolver,
                                            int max_busy);

  LookupPool(const LookupPool&) = delete;
  LookupPool& operator=(const LookupPool&) = delete;

  // Looks host up on a new thread and calls done with the result, unless
  // Abandon() comes first. False, without calling done, after Abandon()
  // until Open(), when max_busy lookups are under way (abandoned ones
  // included: their threads still exist) or no thread could be started.
  bool Start(const std::string& host, Done done);

  // From now on no callback given to Start so far is called, and Start
  // refuses until Open(). The threads of the lookups under way are left to
  // end by themselves. Returns how many were left. Allocates nothing and
  // throws nothing.
  int Abandon() noexcept;

  // Lets Start take lookups again (a new run). A new pool is open.
  void Open();

 private:
  LookupPool(std::shared_ptr<Resolver> resolver, int max_busy);

  void Run(std::uint64_t id, const std::string& host);

  const std::shared_ptr<Resolver> resolver_;
  const int max_busy_;

  std::mutex mu_;
  bool open_ = true;
  int busy_ = 0;  // lookup threads still running, abandoned ones included
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, Done> jobs_;  // callbacks of lookups not abandoned
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_LOOKUP_POOL_H_
