// The trace file's writer: a bounded queue of lines and one thread that
// escapes them and writes them, so that a thread that traces never waits on
// the file.
//
// Lines reach the file in the order of Enqueue. A line that finds the queue
// full, or that the writer cannot write (the file cannot be opened, a write
// fails, a pipe stays full until Stop's bound), is dropped and counted; the
// next line written to the file is preceded by "vexlink trace: <n> lines
// dropped", and so is the end of the file at Stop. A regular file that would
// grow past its limit is first renamed to "<path>.1", replacing that file,
// and a new file is started.
//
// Threads: Enqueue and Stop from any thread. mu_ guards the queue, the
// count of lines refused while it was full and the running state. The
// writer thread alone touches the file and its own counts; one writer
// thread runs at a time, and Stop joins it before another can start.

#ifndef TCPMSG_LINK_TRACE_WRITER_H_
#define TCPMSG_LINK_TRACE_WRITER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/trace_file.h"

namespace tcpmsg {
namespace link {

struct TraceWriterOptions {
  // The file, or "-" for standard error.
  std::string path;
  // Size at which a regular file is moved to "<path>.1"; 0: no limit.
  uint64_t max_file_bytes = 64ull << 20;
  // Bytes of queued lines (text plus bookkeeping) beyond which lines are
  // dropped; the writer's batch in progress may hold as much again.
  size_t max_queued_bytes = 4u << 20;
  // After the file failed to open or to take a write, lines are dropped
  // without trying again for this long.
  std::chrono::milliseconds reopen_interval{2000};
  // How long Stop() lets the writer write what is queued.
  std::chrono::milliseconds flush_bound{200};
};

class TraceWriter {
 public:
  explicit TraceWriter(TraceWriterOptions options);
  // Stops the writer thread (Stop).
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Queues a copy of line (not null), or drops and counts it when the
  // queue is full (false). Starts the writer thread when it is not running.
  // Waits for mu_ only.
  bool Enqueue(const char* line);

  using Clock = TraceFile::Clock;

  // Lets the writer write what is queued until flush_until (plus one
  // write's wait on Windows' standard error), then joins it and closes the
  // file. What it had no time for stays queued, for the writer that the
  // next Enqueue starts. Does nothing when no writer runs.
  void Stop(Clock::time_point flush_until);
  // The same with the flush bound of the options.
  void Stop();

 private:

  struct Entry {
    std::string text;
    uint64_t dropped_before;  // lines refused just before this one
  };

  // A stretch of out_ and the lines lost if it is not written: 1 for a
  // trace line, n for the report of n dropped lines.
  struct Piece {
    size_t end;
    uint64_t lines;
  };

  // Writer thread.
  void Run();
  void WriteBatch(const std::vector<Entry>& batch);
  void WriteLine(const std::string& text);
  void ReportDropped();
  void Append(const std::string& text, uint64_t lines);
  void Flush();
  void Rotate();
  bool EnsureOpen();
  void CloseFile();
  Clock::time_point StopDeadline() const;

  const TraceWriterOptions options_;

  std::mutex life_mu_;  // serialises Stop
  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Entry> queue_;       // guarded by mu_
  size_t queued_bytes_ = 0;        // guarded by mu_
  uint64_t refused_ = 0;           // guarded by mu_: since the last Entry
  bool running_ = false;           // guarded by mu_
  bool stopping_ = false;          // guarded by mu_
  bool writer_waiting_ = false;    // guarded by mu_: needs a wake-up
  std::thread thread_;             // guarded by mu_
  // Clock ticks of Stop's deadline; max while no Stop is under way. Read by
  // the writer while a write waits.
  std::atomic<Clock::rep> stop_deadline_{Clock::duration::max().count()};

  // Writer thread only.
  std::unique_ptr<TraceFile> file_;
  Clock::time_point next_open_{};
  uint64_t unreported_ = 0;  // lines lost and not yet reported in the file
  std::string out_;          // escaped text not yet written
  std::vector<Piece> pieces_;
  std::string scratch_;
};

// Appends line as the file shows it, with its '\n': '\n' becomes "\\n",
// every other byte below 0x20 and 0x7F becomes "\\xNN" (upper-case hex);
// everything else, backslash included, stays as it is.
void AppendEscapedLine(const std::string& line, std::string* out);

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_TRACE_WRITER_H_
