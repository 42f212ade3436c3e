#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>

#include "link/vexlink.h"
#include "platform/modules.h"
#include "platform/platform.h"

namespace tcpmsg {
namespace {

// Our link library's "is anyone reading the trace?" query, exported by name
// only: the platform's own library lacks it, and the driver's import table
// stays as that library needs it.
using TraceWantedQuery = int(VEXLINK_CALL*)(void);
constexpr char kTraceWantedName[] = "VEXNETTraceWanted";

TraceWantedQuery FindTraceWantedQuery() {
  return reinterpret_cast<TraceWantedQuery>(
      platform::FindLinkExport(kTraceWantedName));
}

// False only when the link library says that no one reads its trace. Asked
// on every line, so that a sink or trace file set later is served at once;
// a library without the query gets every line.
bool TraceWanted() {
  // Looked up once per load, on the first line (thread-safe static).
  static const TraceWantedQuery query = FindTraceWantedQuery();
  return query == nullptr || query() != 0;
}

}  // namespace

void DriverTrace(const char* format, ...) {
  if (!TraceWanted()) return;

  char text[kTraceTextMax];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';

  // "[ID: " + up to 8 hex digits + "] " + text + terminator.
  char line[kTraceTextMax + 16];
  snprintf(line, sizeof line, "[ID: %X] %s",
           static_cast<unsigned>(platform::CurrentThreadId()), text);
  VEXNETTrace(line);
}

}  // namespace tcpmsg
