#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>

#include "link/vexlink.h"
#include "platform/platform.h"

namespace tcpmsg {

void DriverTrace(const char* format, ...) {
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
