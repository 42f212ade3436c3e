#include "link/trace_writer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "link/module_pin.h"

namespace tcpmsg {
namespace link {
namespace {

// A write into a full pipe waits at most this long before the writer looks
// whether Stop wants it to give up.
constexpr auto kWriteSlice = std::chrono::milliseconds(50);
// Of Stop's time, what the writer keeps to close its file and end after
// its last write: it writes until this long before Stop stops waiting.
constexpr auto kWindUp = std::chrono::milliseconds(20);

constexpr TraceFile::Clock::rep kNoDeadline =
    TraceFile::Clock::duration::max().count();

struct Entry {
  std::string text;
  uint64_t dropped_before;  // lines refused just before this one
};

}  // namespace

std::unique_ptr<TraceFile> OpenSystemTraceFile(const std::string& path) {
  return path == "-" ? TraceFile::StandardError() : TraceFile::Open(path);
}

struct TraceWriter::Shared {
  explicit Shared(TraceWriterOptions o) : options(std::move(o)) {
    if (!options.open_file) options.open_file = &OpenSystemTraceFile;
    if (options.gate == nullptr) {
      options.gate = std::make_shared<TraceFileGate>();
    }
  }

  Clock::time_point Deadline() const {
    return Clock::time_point(Clock::duration(deadline.load()));
  }

  TraceWriterOptions options;

  std::mutex mu;
  std::condition_variable wake;   // the writer waits for lines
  std::condition_variable ended;  // Stop waits for the writer
  std::vector<Entry> queue;       // guarded by mu
  size_t queued_bytes = 0;        // guarded by mu
  uint64_t refused = 0;           // guarded by mu: since the last Entry
  bool running = false;           // guarded by mu: a writer is claimed
  bool stopping = false;          // guarded by mu
  bool writer_waiting = false;    // guarded by mu: needs a wake-up
  uint64_t started = 0;           // guarded by mu: writers started so far
  // Set under mu by the Stop that gives up on the running writer; read by
  // that writer between writes.
  std::atomic<bool> abandoned{false};
  // Clock ticks until which the writer writes; kNoDeadline while no Stop is
  // under way. Read by the writer while a write waits.
  std::atomic<Clock::rep> deadline{kNoDeadline};

  // The running writer's alone, handed from one writer to the next.
  Clock::time_point next_open{};
};

// One writer thread: the file it has open and what it has yet to write.
class TraceWriter::Thread {
 public:
  explicit Thread(std::shared_ptr<Shared> shared)
      : shared_(std::move(shared)), options_(shared_->options) {}

  void Run();

 private:
  // A stretch of out_ and the lines lost if it is not written: 1 for a
  // trace line, n for the report of n dropped lines.
  struct Piece {
    size_t end;
    uint64_t lines;
  };

  void WriteBatch(const std::vector<Entry>& batch);
  void WriteLine(const std::string& text);
  void ReportDropped();
  void Append(const std::string& text, uint64_t lines);
  void Flush();
  void Rotate();
  bool EnsureOpen();
  void CloseFile();
  bool Abandoned() const { return shared_->abandoned.load(); }

  const std::shared_ptr<Shared> shared_;
  const TraceWriterOptions& options_;

  std::unique_ptr<TraceFile> file_;
  uint64_t unreported_ = 0;  // lines lost and not yet reported in the file
  std::string out_;          // escaped text not yet written
  std::vector<Piece> pieces_;
  std::string scratch_;
};

TraceWriter::TraceWriter(TraceWriterOptions options)
    : shared_(std::make_shared<Shared>(std::move(options))) {}

TraceWriter::~TraceWriter() {
  Stop();
  // Lines left queued, and those refused after them, go to the report of
  // the next writer of the file.
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lock(s.mu);
  uint64_t lost = s.refused;
  for (const Entry& entry : s.queue) lost += 1 + entry.dropped_before;
  s.options.gate->lost.fetch_add(lost);
}

const std::shared_ptr<TraceFileGate>& TraceWriter::gate() const {
  return shared_->options.gate;
}

bool TraceWriter::Enqueue(const char* line) {
  Shared& s = *shared_;
  std::string text(line);  // copied before the lock is taken
  const size_t cost = text.size() + sizeof(Entry);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // A line longer than the whole queue still goes in when the queue is
    // empty.
    // Lost while an abandoned writer blocks the file: reported, by whichever
    // writer of the file comes next, before its first line.
    if (s.options.gate->blocked.load()) {
      s.options.gate->lost.fetch_add(1);
      return false;
    }
    if (!s.queue.empty() &&
        s.queued_bytes + cost > s.options.max_queued_bytes) {
      ++s.refused;
      return false;
    }
    const bool was_empty = s.queue.empty();
    s.queued_bytes += cost;
    s.queue.push_back(Entry{std::move(text), s.refused});
    s.refused = 0;
    if (s.running) {
      if (was_empty && s.writer_waiting) s.wake.notify_one();
      return true;
    }
    s.running = true;
    s.stopping = false;
    s.abandoned.store(false);
    s.deadline.store(kNoDeadline);
    ++s.started;
  }
  // Started outside the lock: it may wait for the system's loader lock.
  std::shared_ptr<Shared> shared = shared_;
  if (!StartPinnedThread([shared] { Thread(shared).Run(); })) {
    // The line stays queued; the next one tries again.
    std::lock_guard<std::mutex> lock(s.mu);
    s.running = false;
    s.ended.notify_all();
  }
  return true;
}

void TraceWriter::Stop() { Stop(Clock::now() + shared_->options.flush_bound); }

void TraceWriter::Stop(Clock::time_point until) {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mu);
  if (!s.running) return;
  const uint64_t writer = s.started;
  s.stopping = true;
  s.deadline.store(std::min(s.Deadline(), until - kWindUp).time_since_epoch().count());
  s.wake.notify_all();
  if (s.ended.wait_until(lock, until, [&] {
        return !s.running || s.started != writer;
      })) {
    return;
  }
  // Inside a write that has not returned: left to end by itself. It holds
  // the library while it runs; the file stays its own until it ends.
  s.abandoned.store(true);
  s.running = false;
  uint64_t lost = s.refused;
  for (const Entry& entry : s.queue) lost += 1 + entry.dropped_before;
  s.queue.clear();
  s.queued_bytes = 0;
  s.refused = 0;
  s.options.gate->lost.fetch_add(lost);
  s.options.gate->blocked.store(true);
}

void TraceWriter::Thread::Run() {
  PrepareTraceWriterThread();
  Shared& s = *shared_;
  TraceFileGate& gate = *options_.gate;
  unreported_ = gate.lost.exchange(0);
  std::vector<Entry> batch;
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    if (s.queue.empty() && !s.stopping && options_.idle_end.count() > 0) {
      s.writer_waiting = true;
      s.wake.wait_for(lock, options_.idle_end,
                      [&] { return !s.queue.empty() || s.stopping; });
      s.writer_waiting = false;
    }
    if (Abandoned()) break;
    const bool out_of_time = Clock::now() >= s.Deadline();
    if (!s.queue.empty() && !out_of_time) {
      batch.swap(s.queue);
      s.queued_bytes = 0;
      lock.unlock();
      WriteBatch(batch);
      batch.clear();
      lock.lock();
      continue;
    }
    // Nothing more to write now. Lines refused after the last queued one
    // are reported at the end of the file, unless queued lines still wait
    // for the next writer.
    if (s.queue.empty()) {
      unreported_ += s.refused;
      s.refused = 0;
    }
    if (unreported_ == 0 || out_of_time) break;
    lock.unlock();
    if (EnsureOpen()) {
      ReportDropped();
      Flush();
    }
    lock.lock();
    if (unreported_ > 0 || s.queue.empty()) break;  // else: lines came meanwhile
  }
  // What could not be reported goes to the next writer of this file.
  gate.lost.fetch_add(unreported_);
  if (Abandoned()) {
    lock.unlock();
    file_.reset();
    gate.blocked.store(false);  // last: the file is free for the next writer
    return;
  }
  s.running = false;
  s.ended.notify_all();
  lock.unlock();
  file_.reset();  // its own handle: the next writer opens one of its own
}

void TraceWriter::Thread::WriteBatch(const std::vector<Entry>& batch) {
  for (const Entry& entry : batch) {
    unreported_ += entry.dropped_before;
    WriteLine(entry.text);
  }
  Flush();
}

void TraceWriter::Thread::WriteLine(const std::string& text) {
  if (Abandoned() || !EnsureOpen()) {
    ++unreported_;
    return;
  }
  ReportDropped();
  scratch_.clear();
  AppendEscapedLine(text, &scratch_);
  Append(scratch_, 1);
}

void TraceWriter::Thread::ReportDropped() {
  if (unreported_ == 0) return;
  const uint64_t lost = unreported_;
  unreported_ = 0;
  scratch_ = "vexlink trace: " + std::to_string(lost) + " lines dropped\n";
  Append(scratch_, lost);
}

void TraceWriter::Thread::Append(const std::string& text, uint64_t lines) {
  const uint64_t limit = options_.max_file_bytes;
  if (limit > 0 && file_ != nullptr && file_->rotatable()) {
    const uint64_t held = file_->size() + out_.size();
    // A line longer than the limit goes alone into a fresh file.
    if (held > 0 && held + text.size() > limit) {
      Flush();
      if (file_ != nullptr) Rotate();
    }
  }
  if (file_ == nullptr) {
    unreported_ += lines;
    return;
  }
  out_ += text;
  pieces_.push_back(Piece{out_.size(), lines});
}

void TraceWriter::Thread::Flush() {
  if (out_.empty()) return;
  size_t done = 0;
  bool failed = false;
  // An abandoned writer writes nothing more: the lines count as dropped.
  while (done < out_.size() && !Abandoned()) {
    const Clock::time_point give_up_at =
        std::min(shared_->Deadline(), Clock::now() + kWriteSlice);
    const TraceFile::WriteResult result =
        file_->Write(out_.data() + done, out_.size() - done, give_up_at);
    done += result.written;
    if (result.failed) {
      failed = true;
      break;
    }
    // Waits on a full pipe go on until Stop's deadline.
    if (Clock::now() >= shared_->Deadline()) break;
  }
  for (const Piece& piece : pieces_) {
    if (piece.end > done) unreported_ += piece.lines;
  }
  out_.clear();
  pieces_.clear();
  if (failed) CloseFile();
}

void TraceWriter::Thread::Rotate() {
  file_.reset();  // Windows renames no file that is open without sharing
  if (!ReplaceTraceFile(options_.path, options_.path + ".1")) {
    // Lines are dropped until the next try, so the file stays in its limit.
    shared_->next_open = Clock::now() + options_.reopen_interval;
    return;
  }
  file_ = options_.open_file(options_.path);
  if (file_ == nullptr) {
    shared_->next_open = Clock::now() + options_.reopen_interval;
  }
}

bool TraceWriter::Thread::EnsureOpen() {
  if (file_ != nullptr) return true;
  const Clock::time_point now = Clock::now();
  if (now < shared_->next_open) return false;
  file_ = options_.open_file(options_.path);
  if (file_ == nullptr) shared_->next_open = now + options_.reopen_interval;
  return file_ != nullptr;
}

void TraceWriter::Thread::CloseFile() {
  file_.reset();
  shared_->next_open = Clock::now() + options_.reopen_interval;
}

void AppendEscapedLine(const std::string& line, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t plain = 0;  // start of the bytes that stay as they are
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    out->append(line, plain, i - plain);
    if (c == '\n') {
      *out += "\\n";
    } else {
      const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0x0F]};
      out->append(escaped, sizeof escaped);
    }
    plain = i + 1;
  }
  out->append(line, plain, std::string::npos);
  *out += '\n';
}

}  // namespace link
}  // namespace tcpmsg
