// What the tools' main() functions share: the exit statuses for a failure
// and for a command line the tool cannot use, how such a command line is
// reported, and the guard that keeps an exception from ending the process
// without a word.

#ifndef TCPMSG_TOOLS_COMMON_TOOL_MAIN_H_
#define TCPMSG_TOOLS_COMMON_TOOL_MAIN_H_

#include <functional>
#include <string>
#include <vector>

namespace tcpmsg_tools {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Runs body with the arguments after the program name and returns its exit
// status. An exception that escapes it is reported on standard error as
// "<tool>: <what>" and ends in kExitFailure.
int RunToolMain(const char* tool, int argc, char** argv,
                const std::function<int(const std::vector<std::string>&)>&
                    body);

// Writes "<tool>: <error>", a blank line and the usage text to standard
// error. Returns kExitUsage, for main to return.
int ReportUsageError(const char* tool, const std::string& error,
                     const std::string& usage);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_COMMON_TOOL_MAIN_H_
