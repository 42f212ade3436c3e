#include "link/trace_sink.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "link/env_number.h"

namespace tcpmsg {
namespace link {
namespace {

// VEXLINK_TRACE_MAX_BYTES: decimal digits only; larger than fits means no
// limit in practice. Anything else keeps the default.
uint64_t MaxFileBytes() {
  return EnvNumber("VEXLINK_TRACE_MAX_BYTES",
                   TraceWriterOptions().max_file_bytes);
}

class TraceRouter;
// Set once the router exists, so that the unload does not make one.
std::atomic<TraceRouter*> g_router{nullptr};

class TraceRouter {
 public:
  static TraceRouter& Instance() {
    // Never destroyed: lines traced while the process exits still find it.
    static TraceRouter* const instance = Create();
    return *instance;
  }

  void Write(const char* line) {
    std::lock_guard<std::mutex> lock(mu_);
    if (tap_ != nullptr) tap_(line, tap_context_);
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
      UpdateWantedLocked();
    }
    // Outside the lock: other threads trace on while it flushes.
    if (previous != nullptr) previous->Stop();
  }

  void SetTap(VexnetTraceSink tap, void* context) {
    std::lock_guard<std::mutex> lock(mu_);
    tap_ = tap;
    tap_context_ = context;
    UpdateWantedLocked();
  }

  bool Wanted() {
    const int wanted = wanted_.load(std::memory_order_acquire);
    if (wanted != kUnknown) return wanted == kYes;
    std::lock_guard<std::mutex> lock(mu_);
    if (sink_ != nullptr || tap_ != nullptr) return true;
    ResolveDefaultLocked();
    return writer_ != nullptr;
  }

  void StopWriter(TraceWriter::Clock::time_point until) {
    std::shared_ptr<TraceWriter> writer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      writer = writer_;
    }
    if (writer != nullptr) writer->Stop(until);
  }

  void SetOpener(TraceFileOpener opener) {
    std::lock_guard<std::mutex> lock(mu_);
    opener_ = std::move(opener);
  }

 private:
  static constexpr int kUnknown = -1;
  static constexpr int kNo = 0;
  static constexpr int kYes = 1;

  TraceRouter() = default;

  static TraceRouter* Create() {
    TraceRouter* const router = new TraceRouter();
    g_router.store(router);
    return router;
  }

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
      options.open_file = opener_;
      // Writers of the same file share a gate: none opens it while an
      // abandoned one is still inside a write on it.
      if (gate_ == nullptr || gate_path_ != options.path) {
        gate_ = std::make_shared<TraceFileGate>();
        gate_path_ = options.path;
      }
      options.gate = gate_;
      writer_ = std::make_shared<TraceWriter>(std::move(options));
    }
    UpdateWantedLocked();
  }

  void UpdateWantedLocked() {
    int wanted = kUnknown;
    if (sink_ != nullptr || tap_ != nullptr) {
      wanted = kYes;
    } else if (resolved_) {
      wanted = writer_ != nullptr ? kYes : kNo;
    }
    wanted_.store(wanted, std::memory_order_release);
  }

  std::mutex mu_;
  VexnetTraceSink sink_ = nullptr;       // guarded by mu_
  void* context_ = nullptr;              // guarded by mu_
  VexnetTraceSink tap_ = nullptr;        // guarded by mu_
  void* tap_context_ = nullptr;          // guarded by mu_
  bool resolved_ = false;                // guarded by mu_
  std::shared_ptr<TraceWriter> writer_;  // guarded by mu_; null: drop lines
  std::shared_ptr<TraceFileGate> gate_;  // guarded by mu_: of gate_path_
  std::string gate_path_;                // guarded by mu_
  TraceFileOpener opener_;               // guarded by mu_; null: the system's
  // What Wanted answers without the lock; written under mu_.
  std::atomic<int> wanted_{kUnknown};
};

#if !defined(_WIN32)
// The library's unload (or the process's exit): see trace_sink.h.
struct StopWriterAtUnload {
  ~StopWriterAtUnload() {
    TraceRouter* const router = g_router.load();
    if (router == nullptr) return;
    try {
      router->StopWriter(TraceWriter::Clock::now() +
                         TraceWriterOptions().flush_bound);
    } catch (...) {
    }
  }
};
StopWriterAtUnload g_stop_writer_at_unload;
#endif

}  // namespace

void TraceLine(const char* line) { TraceRouter::Instance().Write(line); }

void SetTraceSink(VexnetTraceSink sink, void* context) {
  TraceRouter::Instance().Set(sink, context);
}

void SetTraceTap(VexnetTraceSink tap, void* context) {
  TraceRouter::Instance().SetTap(tap, context);
}

bool TraceWanted() { return TraceRouter::Instance().Wanted(); }

void StopTraceWriter(std::chrono::steady_clock::time_point until) {
  TraceRouter::Instance().StopWriter(until);
}

void SetDefaultTraceFileOpener(TraceFileOpener opener) {
  TraceRouter::Instance().SetOpener(std::move(opener));
}

}  // namespace link
}  // namespace tcpmsg
