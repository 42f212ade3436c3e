// The output of the trace writer: a file opened for appending without
// waiting for anyone, or the process's standard error, written with a bound
// on every wait.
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

  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Writes data in order until all of it is written, the output fails, or
  // give_up_at passes while the output takes nothing (a pipe whose reader
  // stopped reading). Never waits past give_up_at. (Windows: writes to a
  // standard error that is a full pipe may wait longer.)
  WriteResult Write(const char* data, size_t size, Clock::time_point give_up_at);

  // A regular file opened here by path: it may be moved aside at a size
  // limit. Standard error, FIFOs and devices never are.
  bool rotatable() const { return rotatable_; }

  // Bytes in the file: its size when opened plus what was written since.
  uint64_t size() const { return size_; }

 private:
#if defined(_WIN32)
  using Native = void*;  // HANDLE
#else
  using Native = int;    // file descriptor
#endif
  TraceFile(Native native, bool owned, bool rotatable, bool waits,
            uint64_t size)
      : native_(native),
        owned_(owned),
        rotatable_(rotatable),
        waits_(waits),
        size_(size) {}

  Native native_;
  bool owned_;      // closed by the destructor
  bool rotatable_;
  bool waits_;      // writes may wait for room (pipes, terminals, sockets)
  uint64_t size_;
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
