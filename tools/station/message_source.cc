#include "tools/station/message_source.h"

#include <chrono>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

namespace tcpmsg_tools {
namespace {

// Shared between a line source and its reading thread, which may outlive
// the source.
struct LineQueue {
  std::mutex mu;
  std::deque<std::string> lines;
  bool ended = false;
  bool abandoned = false;  // the source is gone; the reader may stop
};

// A reader that is far ahead of the feed waits instead of buffering a
// whole file in memory.
constexpr size_t kMaxBufferedLines = 1024;

class LineSource : public MessageSource {
 public:
  LineSource(std::istream* in, std::unique_ptr<std::istream> owned)
      : queue_(std::make_shared<LineQueue>()) {
    std::shared_ptr<LineQueue> queue = queue_;
    std::shared_ptr<std::istream> stream(std::move(owned));
    std::thread([queue, stream, in] {
      std::string line;
      while (std::getline(*in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        for (;;) {
          {
            std::lock_guard<std::mutex> lock(queue->mu);
            if (queue->abandoned) return;
            if (queue->lines.size() < kMaxBufferedLines) {
              queue->lines.push_back(std::move(line));
              break;
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        line.clear();
      }
      std::lock_guard<std::mutex> lock(queue->mu);
      queue->ended = true;
    }).detach();
  }

  ~LineSource() override {
    std::lock_guard<std::mutex> lock(queue_->mu);
    queue_->abandoned = true;
  }

  Fetch Next(std::string* message) override {
    std::lock_guard<std::mutex> lock(queue_->mu);
    if (!queue_->lines.empty()) {
      *message = std::move(queue_->lines.front());
      queue_->lines.pop_front();
      return Fetch::kMessage;
    }
    return queue_->ended ? Fetch::kEnd : Fetch::kNotYet;
  }

 private:
  std::shared_ptr<LineQueue> queue_;
};

class CounterSource : public MessageSource {
 public:
  CounterSource(std::string format, uint64_t count)
      : format_(std::move(format)), count_(count) {}

  Fetch Next(std::string* message) override {
    if (count_ != 0 && sent_ >= count_) return Fetch::kEnd;
    *message = ExpandCounter(format_, ++sent_);
    return Fetch::kMessage;
  }

 private:
  const std::string format_;
  const uint64_t count_;
  uint64_t sent_ = 0;
};

class CycleSource : public MessageSource {
 public:
  CycleSource(std::vector<std::string> texts, uint64_t count)
      : texts_(std::move(texts)), count_(count) {}

  Fetch Next(std::string* message) override {
    if (texts_.empty() || (count_ != 0 && sent_ >= count_)) return Fetch::kEnd;
    *message = texts_[sent_ % texts_.size()];
    ++sent_;
    return Fetch::kMessage;
  }

 private:
  const std::vector<std::string> texts_;
  const uint64_t count_;
  uint64_t sent_ = 0;
};

}  // namespace

std::unique_ptr<MessageSource> NewLineSource(std::unique_ptr<std::istream> in) {
  std::istream* stream = in.get();
  return std::make_unique<LineSource>(stream, std::move(in));
}

std::unique_ptr<MessageSource> NewStdinLineSource() {
  return std::make_unique<LineSource>(&std::cin, nullptr);
}

std::unique_ptr<MessageSource> NewCounterSource(std::string format,
                                                uint64_t count) {
  return std::make_unique<CounterSource>(std::move(format), count);
}

std::unique_ptr<MessageSource> NewCycleSource(std::vector<std::string> texts,
                                              uint64_t count) {
  return std::make_unique<CycleSource>(std::move(texts), count);
}

std::vector<std::string> DemoTexts() {
  return {"PUMP ON",      "LEVEL 42 %",      "VALVE 3 OPEN", "TEMP 21.5 C",
          "PUMP OFF",     "ALARM HIGH LEVEL", "ALARM CLEARED", "LEVEL 38 %"};
}

std::string ExpandCounter(const std::string& format, uint64_t n) {
  static const std::string kPlaceholder = "{n}";
  const std::string number = std::to_string(n);
  std::string out;
  out.reserve(format.size() + number.size());
  size_t from = 0;
  for (;;) {
    const size_t at = format.find(kPlaceholder, from);
    if (at == std::string::npos) break;
    out.append(format, from, at - from);
    out += number;
    from = at + kPlaceholder.size();
  }
  out.append(format, from, std::string::npos);
  return out;
}

}  // namespace tcpmsg_tools
