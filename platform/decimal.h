// Reading a decimal number at the start of a text the way the Windows C
// runtime's atoi and strtol do, fixed here so that neither the host's locale
// nor the width of long changes how a tag reads.

#ifndef TCPMSG_PLATFORM_DECIMAL_H_
#define TCPMSG_PLATFORM_DECIMAL_H_

#include <cstdint>

namespace tcpmsg {

// The white space skipped before a number: what C's isspace accepts in the
// "C" locale (space, tab, line feed, vertical tab, form feed, return).
bool IsDecimalBlank(char c);

// Skips white space, takes one optional '+' or '-', then every decimal digit.
// A value beyond the 32-bit range saturates at INT32_MAX or INT32_MIN (the
// digits are still consumed). *end is the character after the last digit,
// or text itself when no digit follows the blanks and sign. text must not be
// null.
int32_t ReadDecimal(const char* text, const char** end);

}  // namespace tcpmsg

#endif  // TCPMSG_PLATFORM_DECIMAL_H_
