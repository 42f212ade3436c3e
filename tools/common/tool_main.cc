/*
 * Wraps a tool's body so that both its normal return and an exception lead to StopFinished() and
 * an exit status.
 */
#include "tools/common/tool_main.h"

#include <cstdio>
#include <exception>

#include "tools/common/stop_signal.h"

namespace tcpmsg_tools {

int RunToolMain(const char* tool, int argc, char** argv,
                const std::function<int(const std::vector<std::string>&)>&
                    body) {
  try {
    // argc may be 0, with no program name to skip; the range is then empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0),
                                        argv + argc);
    const int status = body(args);
    StopFinished();
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", tool, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", tool);
  }
  // The failure path must report the end as well, or a console close on Windows would wait out its
  // full time.
  StopFinished();
  return kExitFailure;
}

int ReportUsageError(const char* tool, const std::string& error,
                     const std::string& usage) {
  std::fprintf(stderr, "%s: %s\n\n%s", tool, error.c_str(), usage.c_str());
  return kExitUsage;
}

}  // namespace tcpmsg_tools
