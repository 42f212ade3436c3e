// Loading the driver the way a host application does: by path, resolving
// every entry point by name. The one platform-dependent file of tcpmsg-host
// (dlopen/dlsym on Linux, LoadLibrary/GetProcAddress on Windows).

#ifndef TCPMSG_TOOLS_HOST_DRIVER_LIBRARY_H_
#define TCPMSG_TOOLS_HOST_DRIVER_LIBRARY_H_

#include <string>
#include <vector>

#include "link/vexlink.h"
#include "udrv.h"

namespace tcpmsg_tools {

// The 19 entry points, each resolved by its exported name. The members are
// named after the functions they point to.
struct DriverApi {
  decltype(&::UDrvOpen) UDrvOpen = nullptr;
  decltype(&::UDrvClose) UDrvClose = nullptr;
  decltype(&::UDrvOnIdle) UDrvOnIdle = nullptr;
  decltype(&::UDrvValidLong1) UDrvValidLong1 = nullptr;
  decltype(&::UDrvExecuteMessage) UDrvExecuteMessage = nullptr;
  decltype(&::UDrvGetUnsolicitedMessage) UDrvGetUnsolicitedMessage = nullptr;
  decltype(&::UDrvProcessUnsolicitedReadMessage)
      UDrvProcessUnsolicitedReadMessage = nullptr;
  decltype(&::UDrvProcessUnsolicitedReadMessageExt)
      UDrvProcessUnsolicitedReadMessageExt = nullptr;
  decltype(&::UDrvValidHeader) UDrvValidHeader = nullptr;
  decltype(&::UDrvValidAddress) UDrvValidAddress = nullptr;
  decltype(&::UDrvCompareAddress) UDrvCompareAddress = nullptr;
  decltype(&::UDrvGetHeaderAddress) UDrvGetHeaderAddress = nullptr;
  decltype(&::UDrvGetType) UDrvGetType = nullptr;
  decltype(&::UDrvReadGroupStart) UDrvReadGroupStart = nullptr;
  decltype(&::UDrvReadGroupFinish) UDrvReadGroupFinish = nullptr;
  decltype(&::UDrvWriteItemStart) UDrvWriteItemStart = nullptr;
  decltype(&::UDrvWriteGroupStart) UDrvWriteGroupStart = nullptr;
  decltype(&::UDrvWriteItemFinish) UDrvWriteItemFinish = nullptr;
  decltype(&::UDrvWriteGroupFinish) UDrvWriteGroupFinish = nullptr;
};

using SetTraceSinkFn = decltype(&::VEXNETSetTraceSink);
using SetTraceTapFn = decltype(&::VEXNETSetTraceTap);
using GetStatsFn = decltype(&::VEXNETGetStats);

// The driver's file name on this platform: libtcpmsg.so or tcpmsg.dll.
const char* DriverFileName();

// Where tcpmsg-host looks for the driver when no --driver is given, in
// order: beside the executable, then ../driver/ relative to it (the build
// tree, where the tool lands in tools/ and the driver in driver/), then,
// outside Windows, the installed driver's folder relative to it
// (../lib/x86_64-linux-gnu/tcpmsg/ from /usr/bin).
std::vector<std::string> DefaultDriverPaths();

// Sets an environment variable of this process, where the link library
// reads it (getenv) when the driver opens it.
void SetLinkVariable(const std::string& name, const std::string& value);

class DriverLibrary {
 public:
  DriverLibrary() = default;
  // The library stays loaded for the life of the process: the link
  // library's thread and the trace sink may still refer to it at exit.
  ~DriverLibrary() = default;

  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  // Loads the library at path and resolves all 19 entry points. Returns
  // false with a message naming the library's path and, when it loaded,
  // every entry point it lacks. A path without a directory part means the
  // current directory, not the system's library search.
  bool Load(const std::string& path, std::string* error);

  // VEXNETSetTraceSink from the link library the driver loaded, or null
  // when that library has none (a link library other than ours).
  SetTraceSinkFn FindTraceSink() const;

  // VEXNETSetTraceTap, where the link library has it: lines reach the tap
  // and still the library's own trace file.
  SetTraceTapFn FindTraceTap() const;

  // VEXNETGetStats, where the link library has it.
  GetStatsFn FindGetStats() const;

  // The link library the driver loaded is ours and cuts lines when asked
  // (VEXLINK_FRAMING): it came with VEXNETGetStats. Another vendor's has
  // neither, and an older one of ours reads no such variable.
  bool LinkLibraryFrames() const { return FindGetStats() != nullptr; }

  const DriverApi& api() const { return api_; }
  const std::string& path() const { return path_; }

 private:
  void* handle_ = nullptr;
  DriverApi api_;
  std::string path_;
};

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_DRIVER_LIBRARY_H_
