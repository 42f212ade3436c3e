#include "driver/presentation.h"

#include <algorithm>
#include <cstdio>

namespace tcpmsg {

size_t FormatPresentation(const CMsg& msg, char* out) {
  const char* text = msg.has_text() ? reinterpret_cast<const char*>(msg.text())
                                    : "";
  // The precision bounds how much of the text the formatter reads; it still
  // stops at a zero byte inside the text.
  const int precision =
      static_cast<int>(std::min<size_t>(static_cast<size_t>(msg.length()),
                                        kPresentationMax));
  const int n = snprintf(out, kPresentationMax + 1, "%04X|%.*s",
                         static_cast<unsigned>(msg.number()), precision, text);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  return std::min(static_cast<size_t>(n), kPresentationMax);
}

}  // namespace tcpmsg
