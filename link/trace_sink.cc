#include "link/trace_sink.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "link/env_number.h"
#include "link/trace_writer.h"

namespace tcpmsg {
namespace link {
namespace {

// VEXLINK_TRACE_MAX_BYTES: decimal digits only; larger than fits means no
// limit in practice. Anything else keeps the default.
uint64_t MaxFileBytes() {
  return EnvNumber("VEXLINK_TRACE_MAX_BYTES",
                   TraceWriterOptions().max_file_bytes);
}

class TraceRouter {
 public:
  static TraceRouter& Instance() {
    // Never destroyed: lines traced while the process exits still find it.
    static TraceRouter* const instance = new TraceRouter();
    return *instance;
  }

  void Write(const char* line) {
    std::lock_guard<std::mutex> lock(mu_);
    if (sink_ != nullptr) {
      sink_(line, context_);
      return;
    }
    ResolveDefaultLocked();
    if (writer_ != nullptr) writer_->Enqueue(line);
  }

  void Set(VexnetTraceSink sink, void* context) {
    std::shared_ptr<TraceWriter> previous;
    {
      std::lock_guard<std::mutex> lock(mu_);
      sink_ = sink;
      context_ = context;
      previous = std::move(writer_);
      resolved_ = false;
      wanted_.store(sink != nullptr ? kYes : kUnknown);
    }
    // Outside the lock: other threads trace on while it flushes.
    if (previous != nullptr) previous->Stop();
  }

  bool Wanted() {
    const int wanted = wanted_.load(std::memory_order_acquire);
    if (wanted != kUnknown) return wanted == kYes;
    std::lock_guard<std::mutex> lock(mu_);
    if (sink_ != nullptr) return true;
    ResolveDefaultLocked();
    return writer_ != nullptr;
  }

  void StopWriter(TraceWriter::Clock::time_point flush_until) {
    std::shared_ptr<TraceWriter> writer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      writer = writer_;
    }
    if (writer != nullptr) writer->Stop(flush_until);
  }

 private:
  static constexpr int kUnknown = -1;
  static constexpr int kNo = 0;
  static constexpr int kYes = 1;

  TraceRouter() = default;

  // The variables are read on the first line (or question) after start-up
  // or after the default sink was restored, not on every line.
  void ResolveDefaultLocked() {
    if (resolved_) return;
    resolved_ = true;
    const char* path = std::getenv("VEXLINK_TRACE");
    if (path != nullptr && path[0] != '\0') {
      TraceWriterOptions options;
      options.path = path;
      options.max_file_bytes = MaxFileBytes();
      writer_ = std::make_shared<TraceWriter>(std::move(options));
    }
    wanted_.store(writer_ != nullptr ? kYes : kNo, std::memory_order_release);
  }

  std::mutex mu_;
  VexnetTraceSink sink_ = nullptr;       // guarded by mu_
  void* context_ = nullptr;              // guarded by mu_
  bool resolved_ = false;                // guarded by mu_
  std::shared_ptr<TraceWriter> writer_;  // guarded by mu_; null: drop lines
  // What Wanted answers without the lock; written under mu_.
  std::atomic<int> wanted_{kUnknown};
};

}  // namespace

void TraceLine(const char* line) { TraceRouter::Instance().Write(line); }

void SetTraceSink(VexnetTraceSink sink, void* context) {
  TraceRouter::Instance().Set(sink, context);
}

bool TraceWanted() { return TraceRouter::Instance().Wanted(); }

void StopTraceWriter(std::chrono::steady_clock::time_point flush_until) {
  TraceRouter::Instance().StopWriter(flush_until);
}

}  // namespace link
}  // namespace tcpmsg
