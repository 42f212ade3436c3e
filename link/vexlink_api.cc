// The exported C functions: argument checks, and the wall that keeps every
// exception on this side of the C boundary. Results: 1 = success, 0 = failure.
//
// `VEXNETShutdown`, and so `UDrvClose`, returns within 250 ms whatever is under way; afterwards no thread of the library runs, except a name lookup blocked in the resolver or a trace writer blocked inside a write, each of which keeps the library loaded until it ends by itself.

#include "link/vexlink.h"

#include <chrono>

#include "link/allocator.h"
#include "link/endpoint.h"
#include "link/link_service.h"
#include "link/stats_record.h"
#include "link/trace_sink.h"

using tcpmsg::link::Handle;
using tcpmsg::link::LinkService;

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
// How long VEXNETShutdown waits for the trace writer, counted from its own
// start: the I/O thread's part is done by then, and the call as a whole
// returns within 250 ms.
constexpr auto kShutdownTraceFlush = std::chrono::milliseconds(200);

void* ConnectChecked(const char* host, int port) {
  if (host == nullptr || host[0] == '\0') return nullptr;
  if (port < kLowestPort || port > kHighestPort) return nullptr;
  try {
    return reinterpret_cast<void*>(LinkService::Instance().Connect(host, port));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

VEXLINK_API int VEXLINK_CALL VEXNETInit(void) {
  try {
    return LinkService::Instance().Init() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

VEXLINK_API int VEXLINK_CALL VEXNETSetTimeout(int timeout_ms) {
  try {
    LinkService::Instance().SetTimeout(timeout_ms);
    return 1;
  } catch (...) {
    return 0;
  }
}

VEXLINK_API int VEXLINK_CALL VEXNETSetReceiver(VexnetReceiver receiver) {
  try {
    LinkService::Instance().SetReceiver(receiver);
    return 1;
  } catch (...) {
    return 0;
  }
}

VEXLINK_API int VEXLINK_CALL VEXNETTrace(const char* line) {
  if (line == nullptr) return 0;
  try {
    tcpmsg::link::TraceLine(line);
    return 1;
  } catch (...) {
    return 0;
  }
}

VEXLINK_API int VEXLINK_CALL VEXNETShutdown(void) {
  const auto flush_until =
      std::chrono::steady_clock::now() + kShutdownTraceFlush;
  int result = 0;
  try {
    result = LinkService::Instance().Shutdown() ? 1 : 0;
  } catch (...) {
  }
  // After the I/O thread, whose last lines it writes. A writer still inside
  // a write by then is left to end by itself; a later line starts a writer
  // again.
  try {
    tcpmsg::link::StopTraceWriter(flush_until);
  } catch (...) {
  }
  return result;
}

VEXLINK_API void* VEXLINK_CALL VEXNETConnect(const char* host, int port) {
  return ConnectChecked(host, port);
}

// Same as VEXNETConnect: the driver calls it only after VEXNETConnect gave 0,
// and within the retry delay it gives 0 again without any I/O.
VEXLINK_API void* VEXLINK_CALL VEXNETConnectEx(const char* host, int port) {
  return ConnectChecked(host, port);
}

VEXLINK_API int VEXLINK_CALL VEXNETDisconnect(void* handle) {
  if (handle == nullptr) return 0;
  try {
    return LinkService::Instance().Disconnect(reinterpret_cast<Handle>(handle))
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

VEXLINK_API void* VEXLINK_CALL VEXNETAlloc(int count, int size) {
  return tcpmsg::link::AllocateBlock(count, size);
}

VEXLINK_API int VEXLINK_CALL VEXNETFree(void* block) {
  tcpmsg::link::FreeBlock(block);
  return 1;
}

VEXLINK_API void VEXLINK_CALL VEXNETSetTraceSink(VexnetTraceSink sink,
                                                 void* context) {
  try {
    tcpmsg::link::SetTraceSink(sink, context);
  } catch (...) {
  }
}

VEXLINK_API void VEXLINK_CALL VEXNETSetTraceTap(VexnetTraceSink tap,
                                                void* context) {
  try {
    tcpmsg::link::SetTraceTap(tap, context);
  } catch (...) {
  }
}

VEXLINK_API int VEXLINK_CALL VEXNETTraceWanted(void) {
  try {
    return tcpmsg::link::TraceWanted() ? 1 : 0;
  } catch (...) {
    return 1;  // unsure: let the caller trace
  }
}

VEXLINK_API int VEXLINK_CALL VEXNETGetStats(void* records, int record_size,
                                            int capacity) {
  if (record_size < tcpmsg::link::kSmallestStatsRecord || capacity < 0 ||
      (records == nullptr && capacity > 0)) {
    return -1;
  }
  try {
    return LinkService::Instance().GetStats(records, record_size, capacity);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
