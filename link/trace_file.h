// The output of the trace writer: a file opened for appending without
// waiting for anyone, or the process's standard error, written with a bound
// on every wait the system lets us bound.
//
// Threads: a TraceFile belongs to the one thread that writes it.

#ifndef TCPMSG_LINK_TRACE_FILE_H_
#define TCPMSG_LINK_TRACE_FILE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tcpmsg {
namespace link {

// One output of the trace writer. Open and StandardError give the system's
// files; tests give stand-ins of their own (TraceWriterOptions::open_file).
class TraceFile {
 public:
  using Clock = std::chrono::steady_clock;

  struct WriteResult {
    size_t written;  // bytes written, from the start of the data
    bool failed;     // the output refused the rest; close it
  };

  // Opens (creating) path for appending without blocking: a FIFO that no
  // one reads fails at once instead of waiting for a reader. Null on
  // failure.
  static std::unique_ptr<TraceFile> Open(const std::string& path);

  // The process's standard error, which is never closed here.
  static std::unique_ptr<TraceFile> StandardError();

  virtual ~TraceFile() = default;

  // Writes data in order until all of it is written, the output fails, or
  // give_up_at passes while the output takes nothing (a pipe whose reader
  // stopped reading). Never waits past give_up_at, except where the system
  // gives no way not to: a regular file on a file system that hangs, and on
  // Windows a standard error that is a full pipe. The writer's thread may
  // then stay inside this call for as long as the system keeps it.
  virtual WriteResult Write(const char* data, size_t size,
                            Clock::time_point give_up_at) = 0;

  // A regular file opened here by path: it may be moved aside at a size
  // limit. Standard error, FIFOs and devices never are.
  virtual bool rotatable() const = 0;

  // Bytes in the file: its size when opened plus what was written since.
  virtual uint64_t size() const = 0;
};

// Renames from to to, replacing an existing to. False when it could not.
bool ReplaceTraceFile(const std::string& from, const std::string& to);

// Called first on the writer thread: a pipe whose reader went away then
// fails the write instead of killing the process with SIGPIPE. Nothing to
// do on Windows.
void PrepareTraceWriterThread();

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_TRACE_FILE_H_
