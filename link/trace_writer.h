// The trace file's writer: a bounded queue of lines and a thread that
// escapes them and writes them, so that a thread that traces never waits on
// the file.
//
// Lines reach the file in the order of Enqueue. A line that finds the queue
// full, or that the writer cannot write (the file cannot be opened, a write
// fails, a pipe stays full until Stop's bound), is dropped and counted; the
// next line written to the file is preceded by "vexlink trace: <n> lines
// dropped", and so is the end of the file when a writer ends. A regular file
// that would grow past its limit is first renamed to "<path>.1", replacing
// that file, and a new file is started.
//
// The writer thread: the first line queued while none runs starts one (a
// pinned thread, module_pin.h: it keeps the library loaded while it runs).
// It ends by itself once it has had nothing to write for idle_end, and
// closes the file; the next line starts another. Stop makes it end sooner.
// A writer that Stop cannot end in time is inside a write that does not
// return (a hung file system; on Windows a full pipe as standard error): it
// is abandoned, and its queued lines count as dropped. Until it has left
// that write, no writer of the same file (of this TraceWriter or of a later
// one sharing its gate) opens the file: lines are dropped and counted, and
// the first line written after it ends reports them.
//
// Threads: Enqueue and Stop from any thread. The shared state's mutex
// guards the queue, the count of lines refused since the last queued one
// and the writer's running state. One writer thread at a time touches the
// file; it hands over the reopen time and the lines it could not report
// through that mutex and the gate.

#ifndef TCPMSG_LINK_TRACE_WRITER_H_
#define TCPMSG_LINK_TRACE_WRITER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/trace_file.h"

namespace tcpmsg {
namespace link {

// Opens the output named by a path ("-": standard error); null when it
// cannot be opened now.
using TraceFileOpener =
    std::function<std::unique_ptr<TraceFile>(const std::string& path)>;

// The system's files: TraceFile::StandardError for "-", else TraceFile::Open.
std::unique_ptr<TraceFile> OpenSystemTraceFile(const std::string& path);

// What the writers of one file share, also across TraceWriters (a sink
// changed and the default restored): whether an abandoned writer is still
// inside a write on it, and the lines lost that no writer has reported yet.
struct TraceFileGate {
  std::atomic<bool> blocked{false};
  std::atomic<uint64_t> lost{0};
};

// How long a writer with nothing to write waits for more before it ends.
// POSIX: not at all, so that an unload of the library finds no writer
// holding it (module_pin.h) and the library goes with the driver. Windows:
// 1 s, as a thread there is dearer to start and the DLL goes when the
// writer gives its reference back.
#if defined(_WIN32)
constexpr std::chrono::milliseconds kWriterIdleEnd{1000};
#else
constexpr std::chrono::milliseconds kWriterIdleEnd{0};
#endif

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
  std::chrono::milliseconds idle_end = kWriterIdleEnd;
  // Opens the file; null: OpenSystemTraceFile. Tests give stand-ins.
  TraceFileOpener open_file;
  // Shared with the earlier writers of the same file; null: a new one.
  std::shared_ptr<TraceFileGate> gate;
};

class TraceWriter {
 public:
  using Clock = TraceFile::Clock;

  explicit TraceWriter(TraceWriterOptions options);
  // Stops the writer thread (Stop).
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Queues a copy of line (not null), or drops and counts it when the
  // queue is full or an abandoned writer still blocks the file (false).
  // Starts the writer thread when none runs. Waits for no file.
  bool Enqueue(const char* line);

  // Lets the writer write what is queued until shortly before until, then
  // waits for it to end, until until at the latest. What it had no time
  // for stays queued, for the writer that the next Enqueue starts. A writer
  // still inside a write at until is abandoned (see above). Returns at once
  // when no writer runs.
  void Stop(Clock::time_point until);
  // The same with the flush bound of the options.
  void Stop();

  // This writer's gate, to hand to the next writer of the same file.
  const std::shared_ptr<TraceFileGate>& gate() const;

 private:
  struct Shared;
  class Thread;

  std::shared_ptr<Shared> shared_;  // co-owned by the writer thread
};

// Appends line as the file shows it, with its '\n': '\n' becomes "\\n",
// every other byte below 0x20 and 0x7F becomes "\\xNN" (upper-case hex);
// everything else, backslash included, stays as it is.
void AppendEscapedLine(const std::string& line, std::string* out);

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_TRACE_WRITER_H_
