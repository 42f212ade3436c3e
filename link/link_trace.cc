#include "link/link_trace.h"

#include <string>

#include "link/connect_error.h"
#include "link/trace_sink.h"

namespace tcpmsg {
namespace link {
namespace {

std::string Where(const Endpoint& endpoint) {
  return endpoint.host + ":" + std::to_string(endpoint.port);
}

std::string Flow(Handle handle, const char* what, const HeldCounts& held) {
  return "vexlink connection " + std::to_string(handle) + " " + what + " (" +
         std::to_string(held.blocks) + " blocks, " +
         std::to_string(held.bytes) + " bytes held; total " +
         std::to_string(held.total_bytes) + ")";
}

}  // namespace

void TraceConnectFailed(const Endpoint& endpoint, const std::error_code& error,
                        std::chrono::milliseconds next_try) {
  if (!TraceWanted()) return;
  const std::string line = "vexlink connect " + Where(endpoint) + " failed (" +
                           ConnectFailureReason(error) + "), next try in " +
                           std::to_string(next_try.count()) + " ms";
  TraceLine(line.c_str());
}

void TraceConnected(const Endpoint& endpoint, Handle handle) {
  if (!TraceWanted()) return;
  const std::string line = "vexlink connected " + Where(endpoint) +
                           " handle " + std::to_string(handle);
  TraceLine(line.c_str());
}

void TraceConnectionEnded(Handle handle, const Endpoint& endpoint,
                          const std::error_code& error) {
  if (!TraceWanted()) return;
  const std::string line = "vexlink connection " + std::to_string(handle) +
                           " to " + Where(endpoint) + " ended (" +
                           ConnectionEndReason(error) + ")";
  TraceLine(line.c_str());
}

void TracePaused(Handle handle, const HeldCounts& held) {
  if (!TraceWanted()) return;
  TraceLine(Flow(handle, "paused", held).c_str());
}

void TraceResumed(Handle handle, const HeldCounts& held) {
  if (!TraceWanted()) return;
  TraceLine(Flow(handle, "resumed", held).c_str());
}

}  // namespace link
}  // namespace tcpmsg
