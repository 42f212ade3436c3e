// Strict parsing of the tools' numeric option values: the whole text must
// be the number, and it must lie in the option's range.

#ifndef TCPMSG_TOOLS_COMMON_NUMBER_ARG_H_
#define TCPMSG_TOOLS_COMMON_NUMBER_ARG_H_

#include <string>

namespace tcpmsg_tools {

// Parses a decimal integer in [min, max]. Returns false for anything else
// (sign-only, spaces, trailing characters, overflow).
bool ParseInteger(const std::string& text, long long min, long long max,
                  long long* value);

// Parses a decimal number of seconds, fractions allowed, in (0, max].
bool ParseSeconds(const std::string& text, double max, double* value);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_COMMON_NUMBER_ARG_H_
