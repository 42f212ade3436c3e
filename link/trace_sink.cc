#include "link/trace_sink.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tcpmsg {
namespace link {
namespace {

class TraceRouter {
 public:
  static TraceRouter& Instance() {
    // Never destroyed: lines traced while the process exits still find it.
    static TraceRouter* const instance = new TraceRouter();
    return *instance;
  }

  void Write(const char* line) {
    std::lock_guard<std::mutex> lock(mu_);
    if (sink_ != nullptr) {
      sink_(line, context_);
      return;
    }
    if (!default_opened_) OpenDefaultLocked();
    if (file_ == nullptr) return;
    const std::string escaped = EscapeTraceLine(line);
    std::fwrite(escaped.data(), 1, escaped.size(), file_);
    std::fputc('\n', file_);
    // Lines must survive a host that dies right after writing them.
    std::fflush(file_);
  }

  void Set(VexnetTraceSink sink, void* context) {
    std::lock_guard<std::mutex> lock(mu_);
    sink_ = sink;
    context_ = context;
    if (sink == nullptr) CloseDefaultLocked();
  }

 private:
  TraceRouter() = default;

  // The variable is read on the first line after start-up or after the
  // default sink was restored, not on every line.
  void OpenDefaultLocked() {
    default_opened_ = true;
    const char* path = std::getenv("VEXLINK_TRACE");
    if (path == nullptr || path[0] == '\0') return;
    if (path[0] == '-' && path[1] == '\0') {
      file_ = stderr;
      owns_file_ = false;
      return;
    }
    // Binary: every line ends in a bare '\n' on Windows too.
    file_ = std::fopen(path, "ab");
    owns_file_ = file_ != nullptr;
  }

  void CloseDefaultLocked() {
    if (owns_file_) std::fclose(file_);
    file_ = nullptr;
    owns_file_ = false;
    default_opened_ = false;
  }

  std::mutex mu_;
  VexnetTraceSink sink_ = nullptr;
  void* context_ = nullptr;
  bool default_opened_ = false;
  std::FILE* file_ = nullptr;
  bool owns_file_ = false;
};

}  // namespace

void TraceLine(const char* line) { TraceRouter::Instance().Write(line); }

void SetTraceSink(VexnetTraceSink sink, void* context) {
  TraceRouter::Instance().Set(sink, context);
}

std::string EscapeTraceLine(const char* line) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = line; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace link
}  // namespace tcpmsg
