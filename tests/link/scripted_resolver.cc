/*
 * Answers name lookups from a per-host script that the test may change while lookups are in
 * progress. Lookup counts itself in, waits or sleeps as scripted, counts itself out and then
 * builds its result. One condition variable serves both directions: releases wake hanging lookups,
 * and changes to the running count wake WaitForRunning.
 */
#include "tests/link/scripted_resolver.h"

#include <thread>

#include <asio/error.hpp>

namespace tcpmsg {
namespace test {

void ScriptedResolver::Answer(const std::string& host,
                              std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  Script& script = scripts_[host];
  script.answer = true;
  script.delay = delay;
}

void ScriptedResolver::Hang(const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_[host].hang = true;
}

void ScriptedResolver::Release(const std::string& host) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    scripts_[host].hang = false;
  }
  changed_.notify_all();
}

void ScriptedResolver::ReleaseAll() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_all_ = true;
  }
  changed_.notify_all();
}

int ScriptedResolver::calls(const std::string& host) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto found = calls_.find(host);
  return found != calls_.end() ? found->second : 0;
}

int ScriptedResolver::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

bool ScriptedResolver::WaitForRunning(int count) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Needs exactly count lookups at once, not at least count; false after kWait.
  return changed_.wait_for(lock, kWait, [&] { return running_ == count; });
}

link::LookupResult ScriptedResolver::Lookup(const std::string& host) {
  std::unique_lock<std::mutex> lock(mu_);
  ++calls_[host];
  ++running_;
  changed_.notify_all();
  // A copy, so the delay can be read unlocked; hang and answer are looked up afresh later, so
  // changes made during the wait count.
  const Script script = scripts_[host];
  if (script.hang) {
    changed_.wait(lock, [&] { return released_all_ || !scripts_[host].hang; });
  } else if (script.delay.count() > 0) {
    // Sleeping with the mutex held would stall other lookups and the test's own calls.
    lock.unlock();
    std::this_thread::sleep_for(script.delay);
    lock.lock();
  }
  --running_;
  changed_.notify_all();
  link::LookupResult result;
  if (scripts_[host].answer) {
    result.addresses.push_back(asio::ip::address_v4::loopback());
  } else {
    result.error = asio::error::host_not_found;
  }
  return result;
}

}  // namespace test
}  // namespace tcpmsg
