#include "link/trace_file.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace tcpmsg {
namespace link {
namespace {

// How long a write into a full pipe waits before it looks again.
constexpr auto kFullPipePause = std::chrono::milliseconds(5);

// A file handle: a file opened here, or standard error.
class SystemTraceFile final : public TraceFile {
 public:
  SystemTraceFile(HANDLE handle, bool owned, bool rotatable, bool waits,
                  uint64_t size)
      : handle_(handle), owned_(owned), rotatable_(rotatable), waits_(waits),
        size_(size) {}
  ~SystemTraceFile() override {
    if (owned_) CloseHandle(handle_);
  }
  SystemTraceFile(const SystemTraceFile&) = delete;
  SystemTraceFile& operator=(const SystemTraceFile&) = delete;

  WriteResult Write(const char* data, size_t size,
                    Clock::time_point give_up_at) override;
  bool rotatable() const override { return rotatable_; }
  uint64_t size() const override { return size_; }

 private:
  const HANDLE handle_;
  const bool owned_;  // closed by the destructor
  const bool rotatable_;
  const bool waits_;  // a pipe in non-waiting mode: full means wait and retry
  uint64_t size_;
};

}  // namespace

std::unique_ptr<TraceFile> TraceFile::Open(const std::string& path) {
  // Shared for deletion too, so that the file can be moved aside while
  // someone follows it.
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const DWORD type = GetFileType(handle);
  uint64_t size = 0;
  if (type == FILE_TYPE_DISK) {
    LARGE_INTEGER end;
    if (!GetFileSizeEx(handle, &end)) {
      CloseHandle(handle);
      return nullptr;
    }
    size = static_cast<uint64_t>(end.QuadPart);
  } else if (type == FILE_TYPE_PIPE) {
    // A full pipe then takes what fits instead of holding the writer.
    DWORD mode = PIPE_NOWAIT;
    SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
  }
  const bool disk = type == FILE_TYPE_DISK;
  return std::make_unique<SystemTraceFile>(
      handle, /*owned=*/true, /*rotatable=*/disk,
      /*waits=*/type == FILE_TYPE_PIPE, size);
}

std::unique_ptr<TraceFile> TraceFile::StandardError() {
  // The C runtime's descriptor 2, which follows a redirection of stderr.
  // An invalid handle makes every write fail, as a closed stderr should.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(2));
  return std::make_unique<SystemTraceFile>(
      handle, /*owned=*/false, /*rotatable=*/false, /*waits=*/false, 0);
}

TraceFile::WriteResult SystemTraceFile::Write(const char* data, size_t size,
                                        Clock::time_point give_up_at) {
  const HANDLE handle = handle_;
  size_t done = 0;
  while (done < size) {
    // Appended: another process may have written to the file meanwhile.
    if (rotatable_) {
      LARGE_INTEGER zero = {};
      if (!SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
        return {done, true};
      }
    }
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(size - done, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(handle, data + done, chunk, &n, nullptr)) {
      return {done, true};
    }
    done += n;
    size_ += n;
    if (n == 0) {
      if (!waits_) return {done, true};
      const Clock::duration left = give_up_at - Clock::now();
      if (left <= Clock::duration::zero()) return {done, false};
      std::this_thread::sleep_for(std::min<Clock::duration>(left, kFullPipePause));
    }
  }
  return {done, false};
}

bool ReplaceTraceFile(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void PrepareTraceWriterThread() {}

}  // namespace link
}  // namespace tcpmsg
