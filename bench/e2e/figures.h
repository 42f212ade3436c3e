// How the loopback benchmarks reduce and print their figures.

#ifndef TCPMSG_BENCH_E2E_FIGURES_H_
#define TCPMSG_BENCH_E2E_FIGURES_H_

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tcpmsg_bench {

// The median; 0 for no values.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  // With an even count the two middle values are averaged: 1, 2, 4, 9 has mid 2 and gives (2 + 4)
  // / 2 = 3.
  return values.size() % 2 == 1 ? values[mid]
                                : (values[mid - 1] + values[mid]) / 2;
}

// 1234567 -> "1,234,567".
inline std::string Grouped(double value) {
  // The cast truncates, so adding 0.5 first rounds a non-negative value to the nearest whole
  // number.
  std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  // Working from the right keeps the positions still to come valid: seven digits take commas at 4,
  // then at 1.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<size_t>(at), ",");
  }
  return digits;
}

inline std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_FIGURES_H_
