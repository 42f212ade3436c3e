#include "link/metrics_writer.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "link/metrics_text.h"
#include "link/module_pin.h"
#include "link/trace_file.h"
#include "link/trace_sink.h"

#if defined(_WIN32)
#  include <windows.h>
#endif

namespace tcpmsg {
namespace link {
namespace {

// How long the destructor lets a writer that was never stopped end.
constexpr auto kDestructorBound = std::chrono::milliseconds(200);

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// Why the last rename failed.
std::string RenameErrorText() {
#if defined(_WIN32)
  return std::system_category().message(static_cast<int>(GetLastError()));
#else
  return ErrnoText(errno);
#endif
}

void Trace(const std::string& line) { TraceLine(line.c_str()); }

}  // namespace

struct MetricsWriter::Shared {
  explicit Shared(MetricsWriterOptions o) : options(std::move(o)) {}

  MetricsWriterOptions options;  // collect guarded by mu

  std::mutex mu;
  std::condition_variable wake;   // the thread waits for its next file
  std::condition_variable ended;  // Stop waits for the thread
  bool stopping = false;          // guarded by mu
  bool running = true;            // guarded by mu
  bool abandoned = false;         // guarded by mu: Stop gave up waiting
  std::optional<std::vector<VexnetStats>> last;  // guarded by mu
};

std::unique_ptr<MetricsWriter> MetricsWriter::Start(
    MetricsWriterOptions options) {
  const std::string path = options.path;
  auto shared = std::make_shared<Shared>(std::move(options));
  std::unique_ptr<MetricsWriter> writer(new MetricsWriter(shared));
  if (!StartPinnedThread([shared] { Run(shared); })) {
    Trace("vexlink metrics: cannot start the writer of " + path);
    shared->running = false;
    return nullptr;
  }
  return writer;
}

MetricsWriter::MetricsWriter(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)) {}

MetricsWriter::~MetricsWriter() {
  Stop(std::nullopt, std::chrono::steady_clock::now() + kDestructorBound);
}

void MetricsWriter::Stop(std::optional<std::vector<VexnetStats>> last,
                         std::chrono::steady_clock::time_point until) {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mu);
  if (s.stopping) return;
  s.stopping = true;
  s.options.collect = nullptr;  // its owner may be gone once this returns
  s.last = std::move(last);
  s.wake.notify_all();
  if (!s.ended.wait_until(lock, until, [&] { return !s.running; })) {
    s.abandoned = true;
  }
}

void MetricsWriter::Run(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  const std::string& path = s.options.path;
  bool failing = false;  // the last write failed and was traced
  const auto write = [&](const std::vector<VexnetStats>& records) {
    const std::string text =
        MetricsText(records, std::chrono::system_clock::now());
    std::string error;
    if (ReplaceFileWith(path, text, &error)) {
      failing = false;
    } else if (!failing) {
      failing = true;
      Trace("vexlink metrics: cannot write " + path + " (" + error +
            "), trying again every " +
            std::to_string(s.options.interval.count() / 1000) + " s");
    }
  };

  std::unique_lock<std::mutex> lock(s.mu);
  auto next = std::chrono::steady_clock::now();
  while (!s.stopping) {
    std::vector<VexnetStats> records;
    try {
      records = s.options.collect();
    } catch (...) {
      // Without memory for the records this file is skipped.
      records.clear();
    }
    lock.unlock();
    try {
      write(records);
    } catch (...) {
    }
    lock.lock();
    next += s.options.interval;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // after a slow write, no burst to catch up
    s.wake.wait_until(lock, next, [&] { return s.stopping; });
  }
  if (s.last && !s.abandoned) {
    const std::vector<VexnetStats> last = std::move(*s.last);
    s.last.reset();
    lock.unlock();
    try {
      write(last);
    } catch (...) {
    }
    lock.lock();
  }
  s.running = false;
  s.ended.notify_all();
}

bool ReplaceFileWith(const std::string& path, const std::string& text,
                     std::string* error) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    *error = ErrnoText(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (!ok) *error = ErrnoText(errno);
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    *error = ErrnoText(errno);
  }
  if (ok && !ReplaceTraceFile(temporary, path)) {
    ok = false;
    *error = RenameErrorText();
  }
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace link
}  // namespace tcpmsg
