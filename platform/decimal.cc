#include "platform/decimal.h"

namespace tcpmsg {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsDecimalBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

int32_t ReadDecimal(const char* text, const char** end) {
  const char* p = text;
  while (IsDecimalBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  if (!IsDigit(*p)) {
    *end = text;
    return 0;
  }
  // The magnitude stops growing one step past the limit, which is enough to
  // saturate without overflowing.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN)
                                 : static_cast<int64_t>(INT32_MAX);
  int64_t magnitude = 0;
  while (IsDigit(*p)) {
    if (magnitude <= limit) magnitude = magnitude * 10 + (*p - '0');
    ++p;
  }
  *end = p;
  if (magnitude > limit) magnitude = limit;
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace tcpmsg
