#include "link/link_trace.h"

#include <string>

#include "link/connect_error.h"
#include "link/trace_sink.h"

namespace tcpmsg {
namespace link {
namespace {

// Characters of a line at most, as the driver cuts its own: a host name of
// any length makes a line of bounded size (the writer escapes it as any).
constexpr size_t kMaxLineChars = 2999;

// The host is cut before it is copied: a huge name costs no huge string.
std::string Where(const Endpoint& endpoint) {
  return endpoint.host.substr(0, kMaxLineChars) + ":" +
         std::to_string(endpoint.port);
}

void Emit(std::string line) {
  if (line.size() > kMaxLineChars) line.resize(kMaxLineChars);
  TraceLine(line.c_str());
}

// Bytes as asked for, then as the limits count them (each block's bytes
// plus the per-block overhead).
std::string Flow(Handle handle, const char* what, const HeldCounts& held) {
  return "vexlink connection " + std::to_string(handle) + " " + what + " (" +
         std::to_string(held.blocks) + " blocks held, " +
         std::to_string(held.bytes) + " bytes, " + std::to_string(held.cost) +
         " counted; total " + std::to_string(held.total_bytes) + " bytes, " +
         std::to_string(held.total_cost) + " counted)";
}

}  // namespace

void TraceConnectFailed(const Endpoint& endpoint, const std::error_code& error,
                        std::chrono::milliseconds next_try) {
  if (!TraceWanted()) return;
  Emit("vexlink connect " + Where(endpoint) + " failed (" +
       ConnectFailureReason(error) + "), next try in " +
       std::to_string(next_try.count()) + " ms");
}

void TraceConnected(const Endpoint& endpoint, Handle handle) {
  if (!TraceWanted()) return;
  Emit("vexlink connected " + Where(endpoint) + " handle " +
       std::to_string(handle));
}

void TraceConnectionEnded(Handle handle, const Endpoint& endpoint,
                          const std::error_code& error) {
  if (!TraceWanted()) return;
  Emit("vexlink connection " + std::to_string(handle) + " to " +
       Where(endpoint) + " ended (" + ConnectionEndReason(error) + ")");
}

void TracePaused(Handle handle, const HeldCounts& held) {
  if (!TraceWanted()) return;
  TraceLine(Flow(handle, "paused", held).c_str());
}

void TraceResumed(Handle handle, const HeldCounts& held) {
  if (!TraceWanted()) return;
  TraceLine(Flow(handle, "resumed", held).c_str());
}

void TraceSettings(const std::string& settings) {
  if (!TraceWanted()) return;
  Emit("vexlink settings: " + settings);
}

void TraceRejected(const char* variable, const char* value, const char* why,
                   const std::string& fallback) {
  if (!TraceWanted()) return;
  constexpr size_t kMaxValueChars = 200;
  std::string shown = value != nullptr ? value : "";
  if (shown.size() > kMaxValueChars) shown.resize(kMaxValueChars);
  Emit(std::string("vexlink ") + variable + "=\"" + shown + "\" rejected (" +
       why + "), using " + fallback);
}

}  // namespace link
}  // namespace tcpmsg
