#include "tools/station/message_source.h"

#include <chrono>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tcpmsg_tools {
namespace {

// Shared between a line source and its reading thread, which may outlive
// the source.
struct LineQueue {
  mutable std::mutex mu;
  std::deque<std::string> lines;
  size_t bytes = 0;        // in lines
  bool ended = false;
  std::string error;       // set once the reader has given up
  bool abandoned = false;  // the source is gone; the reader may stop
};

// A reader that is far ahead of the feed waits instead of buffering a
// whole file in memory.
constexpr size_t kMaxBufferedLines = 1024;
constexpr size_t kMaxBufferedBytes = 1024 * 1024;

enum class LineRead { kLine, kEnd, kTooLong };

// Reads the next line into *line, without its "\n" or "\r\n". Reads at most
// kMaxLineBytes + 2 bytes of a line that has no end in sight, so an endless
// one (/dev/zero) is never held in memory.
LineRead ReadLine(std::streambuf* in, std::string* line) {
  line->clear();
  for (;;) {
    const int c = in->sbumpc();
    if (c == std::char_traits<char>::eof() || c == '\n') {
      if (c == std::char_traits<char>::eof() && line->empty()) {
        return LineRead::kEnd;
      }
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return line->size() > kMaxLineBytes ? LineRead::kTooLong
                                          : LineRead::kLine;
    }
    line->push_back(static_cast<char>(c));
    // One byte more than the limit may still be the '\r' of a line end.
    if (line->size() > kMaxLineBytes + 1) return LineRead::kTooLong;
  }
}

// Hands a line to the source, waiting while the source holds enough.
// Returns false when the source is gone.
bool Deliver(LineQueue* queue, std::string line) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(queue->mu);
      if (queue->abandoned) return false;
      if (queue->lines.empty() || (queue->lines.size() < kMaxBufferedLines &&
                                   queue->bytes < kMaxBufferedBytes)) {
        queue->bytes += line.size();
        queue->lines.push_back(std::move(line));
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ReadLines(const std::shared_ptr<LineQueue>& queue, std::istream* in,
               const std::string& name) {
  std::streambuf* buffer = in->rdbuf();
  std::string line;
  uint64_t number = 0;
  for (;;) {
    const LineRead read =
        buffer != nullptr ? ReadLine(buffer, &line) : LineRead::kEnd;
    ++number;
    if (read == LineRead::kEnd) break;
    if (read == LineRead::kTooLong) {
      std::lock_guard<std::mutex> lock(queue->mu);
      queue->error = name + ": line " + std::to_string(number) +
                     " is longer than " + std::to_string(kMaxLineBytes) +
                     " bytes, the longest message";
      return;
    }
    if (line.empty()) continue;
    if (!Deliver(queue.get(), std::move(line))) return;
    line = std::string();
  }
  std::lock_guard<std::mutex> lock(queue->mu);
  queue->ended = true;
}

class LineSource : public MessageSource {
 public:
  LineSource(std::istream* in, std::unique_ptr<std::istream> owned,
             std::string name)
      : queue_(std::make_shared<LineQueue>()) {
    std::shared_ptr<LineQueue> queue = queue_;
    std::shared_ptr<std::istream> stream(std::move(owned));
    std::thread([queue, stream, in, name] {
      ReadLines(queue, in, name);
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
      queue_->bytes -= message->size();
      return Fetch::kMessage;
    }
    return queue_->ended ? Fetch::kEnd : Fetch::kNotYet;
  }

  std::string Error() const override {
    std::lock_guard<std::mutex> lock(queue_->mu);
    return queue_->error;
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

std::unique_ptr<MessageSource> NewLineSource(std::unique_ptr<std::istream> in,
                                             std::string name) {
  std::istream* stream = in.get();
  return std::make_unique<LineSource>(stream, std::move(in), std::move(name));
}

std::unique_ptr<MessageSource> NewStdinLineSource() {
  return std::make_unique<LineSource>(&std::cin, nullptr, "standard input");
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
