// Fixed-width upper-case hex fields, as the benchmarks' streams carry them.

#ifndef TCPMSG_BENCH_E2E_HEX_H_
#define TCPMSG_BENCH_E2E_HEX_H_

#include <cstdint>

namespace tcpmsg_bench {

// The low digits * 4 bits of value, as digits upper-case hex digits.
inline void WriteHex(uint64_t value, int digits, char* out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHex[value & 0xF];
    value >>= 4;
  }
}

// Exactly digits upper-case hex digits, as WriteHex writes them; false on
// anything else.
inline bool ReadHex(const char* text, int digits, uint64_t* value) {
  uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_HEX_H_
