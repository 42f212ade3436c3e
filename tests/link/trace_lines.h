// Collects the trace lines that reach the link library, through its
// trace-sink hook, while an instance is alive; lines may arrive on any
// thread, and later than the event they tell of.

#ifndef TCPMSG_TESTS_LINK_TRACE_LINES_H_
#define TCPMSG_TESTS_LINK_TRACE_LINES_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "link/vexlink.h"

namespace tcpmsg {
namespace test {

class TraceLines {
 public:
  static constexpr std::chrono::seconds kWait{10};

  TraceLines() { VEXNETSetTraceSink(&TraceLines::Sink, this); }
  ~TraceLines() { VEXNETSetTraceSink(nullptr, nullptr); }

  TraceLines(const TraceLines&) = delete;
  TraceLines& operator=(const TraceLines&) = delete;

  std::vector<std::string> StartingWith(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    }
    return found;
  }

  int Count(const std::string& prefix) const {
    return static_cast<int>(StartingWith(prefix).size());
  }

  // Waits until count lines start with prefix; the last of them, or "" when
  // they did not come within kWait.
  std::string WaitFor(const std::string& prefix, int count = 1) const {
    std::unique_lock<std::mutex> lock(mu_);
    std::string last;
    changed_.wait_for(lock, kWait, [&] {
      int n = 0;
      for (const std::string& line : lines_) {
        if (line.compare(0, prefix.size(), prefix) == 0 && ++n == count) {
          last = line;
          return true;
        }
      }
      return false;
    });
    return last;
  }

  std::vector<std::string> All() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  static void VEXLINK_CALL Sink(const char* line, void* context) {
    auto* self = static_cast<TraceLines*>(context);
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->lines_.emplace_back(line);
    }
    self->changed_.notify_all();
  }

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_LINK_TRACE_LINES_H_
