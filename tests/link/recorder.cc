/*
 * Gathers what a C receiver callback is handed into one process-wide object that a test can query
 * and wait on. RecordBlock forwards each block to Add, which stores it under the mutex, wakes the
 * waiters and, if asked, disconnects the handle from inside the delivery. State outlives a single
 * test, so Reset has to run before the next one relies on counts or bytes.
 */
#include "tests/link/recorder.h"

#include "tests/link/loopback_server.h"

namespace tcpmsg {
namespace test {
namespace {

int VEXLINK_CALL DisconnectThroughLibrary(void* handle) {
  return VEXNETDisconnect(handle);
}

}  // namespace

Recorder& Recorder::Get() {
  static Recorder recorder;
  return recorder;
}

void Recorder::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  bytes_.clear();
  calls_.clear();
  forbidden_ = nullptr;
  late_deliveries_ = 0;
  disconnect_ = nullptr;
  disconnect_results_.clear();
}

void Recorder::Forbid(void* handle) {
  std::lock_guard<std::mutex> lock(mu_);
  forbidden_ = handle;
}

void Recorder::DisconnectOnBlock(int (*disconnect)(void* handle)) {
  std::lock_guard<std::mutex> lock(mu_);
  disconnect_ = disconnect != nullptr ? disconnect : &DisconnectThroughLibrary;
}

void Recorder::Add(void* handle, const unsigned char* data, int length) {
  int (*disconnect)(void*) = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    bytes_[handle].append(reinterpret_cast<const char*>(data), length);
    calls_.push_back(handle);
    if (handle == forbidden_) ++late_deliveries_;
    // Copied under the lock, since the call below runs without it: mu_ is not recursive, so a
    // disconnect that led back into Add on this thread would deadlock.
    disconnect = disconnect_;
  }
  changed_.notify_all();
  if (disconnect != nullptr) {
    const int result = disconnect(handle);
    {
      std::lock_guard<std::mutex> lock(mu_);
      disconnect_results_.push_back(result);
    }
    // The result comes after the first wake-up, so WaitForDisconnectResults needs its own.
    changed_.notify_all();
  }
}

bool Recorder::WaitForBytes(void* handle, std::size_t count) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, LoopbackServer::kWait,
                           [&] { return bytes_[handle].size() >= count; });
}

std::string Recorder::BytesFor(void* handle) {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_[handle];
}

std::vector<void*> Recorder::Calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

int Recorder::LateDeliveries() {
  std::lock_guard<std::mutex> lock(mu_);
  return late_deliveries_;
}

std::vector<int> Recorder::WaitForDisconnectResults(std::size_t count) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, LoopbackServer::kWait,
                    [&] { return disconnect_results_.size() >= count; });
  // After a timeout this holds fewer than count results, so callers must check the size.
  return disconnect_results_;
}

void VEXLINK_CALL RecordBlock(void* handle, unsigned char* data, int length) {
  Recorder::Get().Add(handle, data, length);
}

}  // namespace test
}  // namespace tcpmsg
