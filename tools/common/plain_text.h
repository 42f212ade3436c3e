// Figures and station texts as the tools print them on a terminal.

#ifndef TCPMSG_TOOLS_COMMON_PLAIN_TEXT_H_
#define TCPMSG_TOOLS_COMMON_PLAIN_TEXT_H_

#include <string>

namespace tcpmsg_tools {

// `value` with exactly `decimals` digits after the point, "%.*f".
std::string Fixed(double value, int decimals);

// A station's text with every control character (below 0x20, and 0x7F)
// written as \xNN, so that a device cannot move the cursor or clear the
// screen of the terminal that shows it. Other bytes pass as they are.
std::string Printable(const std::string& text);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_COMMON_PLAIN_TEXT_H_
