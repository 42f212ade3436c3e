// Collects the trace lines that reach the real link library, through its
// trace-sink hook, while an instance is alive.

#ifndef TCPMSG_TESTS_FAULTS_TRACE_CAPTURE_H_
#define TCPMSG_TESTS_FAULTS_TRACE_CAPTURE_H_

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "link/vexlink.h"

namespace tcpmsg {
namespace test {

class TraceCapture {
 public:
  TraceCapture() { VEXNETSetTraceSink(&TraceCapture::Sink, this); }
  ~TraceCapture() { VEXNETSetTraceSink(nullptr, nullptr); }

  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // The texts of the lines, without the "[ID: %X] " prefix.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }

  bool Has(const std::string& text) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  int CountStartingWith(const std::string& prefix) const {
    int n = 0;
    for (const std::string& t : texts()) n += t.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

 private:
  // Runs under the link library's trace lock, on whichever thread traced.
  static void VEXLINK_CALL Sink(const char* line, void* context) {
    auto* self = static_cast<TraceCapture*>(context);
    std::string text = line;
    const size_t end = text.find("] ");
    if (text.compare(0, 5, "[ID: ") == 0 && end != std::string::npos) {
      text.erase(0, end + 2);
    }
    std::lock_guard<std::mutex> lock(self->mu_);
    self->texts_.push_back(std::move(text));
  }

  mutable std::mutex mu_;
  std::vector<std::string> texts_;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_FAULTS_TRACE_CAPTURE_H_
