// The library's own trace lines about its connections. Tools parse them, so
// their forms are fixed:
//
//   vexlink connect <host>:<port> failed (<reason>), next try in <ms> ms
//   vexlink connected <host>:<port> handle <n>
//   vexlink connection <n> to <host>:<port> ended (<reason>)
//   vexlink connection <n> paused (<b> blocks held, <bytes> bytes, <cost>
//     counted; total <t> bytes, <tc> counted)
//   vexlink connection <n> resumed (the same)
//   vexlink settings: <settings in force>
//   vexlink <VARIABLE>="<value>" rejected (<why>), using <fallback>
//
// Reasons are those of ConnectFailureReason and ConnectionEndReason. A line
// is cut after 2999 characters, as the driver cuts its own. Any thread; no
// lock of the caller's need be released.

#ifndef TCPMSG_LINK_LINK_TRACE_H_
#define TCPMSG_LINK_LINK_TRACE_H_

#include <chrono>
#include <string>
#include <system_error>

#include "link/backpressure.h"
#include "link/endpoint.h"

namespace tcpmsg {
namespace link {

void TraceConnectFailed(const Endpoint& endpoint, const std::error_code& error,
                        std::chrono::milliseconds next_try);

void TraceConnected(const Endpoint& endpoint, Handle handle);

// Not for connections closed by Disconnect or Shutdown.
void TraceConnectionEnded(Handle handle, const Endpoint& endpoint,
                          const std::error_code& error);

// A connection that stopped reading because the driver holds too much of
// what it delivered, and one that reads again.
void TracePaused(Handle handle, const HeldCounts& held);
void TraceResumed(Handle handle, const HeldCounts& held);

// At each start of the library: what it runs with, and each variable it
// could not use. The value is cut after 200 characters.
void TraceSettings(const std::string& settings);
void TraceRejected(const char* variable, const char* value, const char* why,
                   const std::string& fallback);

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_LINK_TRACE_H_
