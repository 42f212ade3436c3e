// JSON string literals for the tools' one-object-a-line output.

#ifndef TCPMSG_TOOLS_COMMON_JSON_TEXT_H_
#define TCPMSG_TOOLS_COMMON_JSON_TEXT_H_

#include <string>

namespace tcpmsg_tools {

// Returns text as a quoted JSON string. Quote, backslash and the control
// characters below 0x20 and 0x7F are escaped (\", \\, \n, \r, \t, else
// \u00XX). Bytes from 0x80 up are taken as Latin-1, the stations' usual
// 8-bit text, and written as \u00XX too, so every line is plain ASCII and
// valid JSON whatever a station sends.
std::string JsonString(const std::string& text);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_COMMON_JSON_TEXT_H_
