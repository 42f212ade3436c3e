// A stand-in for the system resolver: each name answers as the test says,
// at once, after a delay, or not until the test releases it. Names it was
// not told about do not resolve.
//
// Threads: Lookup runs on the link library's lookup threads; everything
// else on the test's. One mutex guards it all. Shared with the lookup
// threads, so a lookup released after its LinkService has gone still finds
// it.

#ifndef TCPMSG_TESTS_LINK_SCRIPTED_RESOLVER_H_
#define TCPMSG_TESTS_LINK_SCRIPTED_RESOLVER_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "link/resolver.h"

namespace tcpmsg {
namespace test {

class ScriptedResolver final : public link::Resolver {
 public:
  static constexpr std::chrono::seconds kWait{10};

  // host resolves to 127.0.0.1 after delay.
  void Answer(const std::string& host,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Lookups of host block until Release(host) or ReleaseAll(), then answer
  // if Answer(host) was called, else fail.
  void Hang(const std::string& host);
  void Release(const std::string& host);
  // Ends every hanging lookup, now and later.
  void ReleaseAll();

  // Lookups of host begun so far.
  int calls(const std::string& host) const;
  // Lookups under way.
  int running() const;
  // Waits until count lookups are under way, or until none is (count 0).
  bool WaitForRunning(int count) const;

  link::LookupResult Lookup(const std::string& host) override;

 private:
  struct Script {
    bool hang = false;
    bool answer = false;
    std::chrono::milliseconds delay{0};
  };

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<std::string, Script> scripts_;
  std::map<std::string, int> calls_;
  int running_ = 0;
  bool released_all_ = false;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_LINK_SCRIPTED_RESOLVER_H_
