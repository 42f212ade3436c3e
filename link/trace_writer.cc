#include "link/trace_writer.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tcpmsg {
namespace link {
namespace {

// A write into a full pipe waits at most this long before the writer looks
// whether Stop wants it to give up.
constexpr auto kWriteSlice = std::chrono::milliseconds(50);

}  // namespace

TraceWriter::TraceWriter(TraceWriterOptions options)
    : options_(std::move(options)) {}

TraceWriter::~TraceWriter() { Stop(); }

bool TraceWriter::Enqueue(const char* line) {
  std::string text(line);  // copied before the lock is taken
  const size_t cost = text.size() + sizeof(Entry);
  std::lock_guard<std::mutex> lock(mu_);
  // A line longer than the whole queue still goes in when the queue is empty.
  if (!queue_.empty() && queued_bytes_ + cost > options_.max_queued_bytes) {
    ++refused_;
    return false;
  }
  const bool was_empty = queue_.empty();
  queued_bytes_ += cost;
  queue_.push_back(Entry{std::move(text), refused_});
  refused_ = 0;
  if (!running_) {
    try {
      thread_ = std::thread(&TraceWriter::Run, this);
      running_ = true;
    } catch (const std::system_error&) {
      // The line stays queued; the next one tries again.
    }
  } else if (was_empty && writer_waiting_) {
    wake_.notify_one();
  }
  return true;
}

void TraceWriter::Stop() { Stop(Clock::now() + options_.flush_bound); }

void TraceWriter::Stop(Clock::time_point flush_until) {
  std::lock_guard<std::mutex> life(life_mu_);
  std::thread writer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    stopping_ = true;
    stop_deadline_.store(flush_until.time_since_epoch().count());
    writer = std::move(thread_);
  }
  wake_.notify_all();
  writer.join();
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
  stopping_ = false;
  stop_deadline_.store(Clock::duration::max().count());
}

TraceWriter::Clock::time_point TraceWriter::StopDeadline() const {
  return Clock::time_point(Clock::duration(stop_deadline_.load()));
}

void TraceWriter::Run() {
  PrepareTraceWriterThread();
  std::vector<Entry> batch;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    writer_waiting_ = true;
    wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    writer_waiting_ = false;
    if (queue_.empty() || Clock::now() >= StopDeadline()) break;
    batch.swap(queue_);
    queued_bytes_ = 0;
    lock.unlock();
    WriteBatch(batch);
    batch.clear();
    lock.lock();
  }
  // Lines refused after the last queued one: reported at the end of the
  // file, unless queued lines still wait for the next writer.
  if (queue_.empty()) {
    unreported_ += refused_;
    refused_ = 0;
  }
  lock.unlock();
  if (unreported_ > 0 && Clock::now() < StopDeadline() && EnsureOpen()) {
    ReportDropped();
    Flush();
  }
  file_.reset();
}

void TraceWriter::WriteBatch(const std::vector<Entry>& batch) {
  for (const Entry& entry : batch) {
    unreported_ += entry.dropped_before;
    WriteLine(entry.text);
  }
  Flush();
}

void TraceWriter::WriteLine(const std::string& text) {
  if (!EnsureOpen()) {
    ++unreported_;
    return;
  }
  ReportDropped();
  scratch_.clear();
  AppendEscapedLine(text, &scratch_);
  Append(scratch_, 1);
}

void TraceWriter::ReportDropped() {
  if (unreported_ == 0) return;
  const uint64_t lost = unreported_;
  unreported_ = 0;
  scratch_ = "vexlink trace: " + std::to_string(lost) + " lines dropped\n";
  Append(scratch_, lost);
}

void TraceWriter::Append(const std::string& text, uint64_t lines) {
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

void TraceWriter::Flush() {
  if (out_.empty()) return;
  size_t done = 0;
  bool failed = false;
  while (done < out_.size()) {
    const Clock::time_point give_up_at =
        std::min(StopDeadline(), Clock::now() + kWriteSlice);
    const TraceFile::WriteResult result =
        file_->Write(out_.data() + done, out_.size() - done, give_up_at);
    done += result.written;
    if (result.failed) {
      failed = true;
      break;
    }
    // Waits on a full pipe go on until Stop's deadline.
    if (Clock::now() >= StopDeadline()) break;
  }
  for (const Piece& piece : pieces_) {
    if (piece.end > done) unreported_ += piece.lines;
  }
  out_.clear();
  pieces_.clear();
  if (failed) CloseFile();
}

void TraceWriter::Rotate() {
  file_.reset();  // Windows renames no file that is open without sharing
  if (!ReplaceTraceFile(options_.path, options_.path + ".1")) {
    // Lines are dropped until the next try, so the file stays in its limit.
    next_open_ = Clock::now() + options_.reopen_interval;
    return;
  }
  file_ = TraceFile::Open(options_.path);
  if (file_ == nullptr) next_open_ = Clock::now() + options_.reopen_interval;
}

bool TraceWriter::EnsureOpen() {
  if (file_ != nullptr) return true;
  const Clock::time_point now = Clock::now();
  if (now < next_open_) return false;
  file_ = options_.path == "-" ? TraceFile::StandardError()
                               : TraceFile::Open(options_.path);
  if (file_ == nullptr) next_open_ = now + options_.reopen_interval;
  return file_ != nullptr;
}

void TraceWriter::CloseFile() {
  file_.reset();
  next_open_ = Clock::now() + options_.reopen_interval;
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
