/*
 * Checks the characters of an option value before converting it, since strtoll and strtod accept
 * more than is wanted, such as leading spaces. *value is written only on success.
 */
#include "tools/common/number_arg.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tcpmsg_tools {

bool ParseInteger(const std::string& text, long long min, long long max,
                  long long* value) {
  if (text.empty()) return false;
  size_t digits_from = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (digits_from == text.size()) return false;
  for (size_t i = digits_from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // strtoll clamps on overflow, and the clamped result could equal min or max, so only errno
  // tells; it must be cleared first.
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || parsed < min || parsed > max) return false;
  *value = parsed;
  return true;
}

bool ParseSeconds(const std::string& text, double max, double* value) {
  if (text.empty()) return false;
  // Digits with at most one decimal point: no signs, exponents, inf or nan.
  bool digit = false;
  bool point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  const double parsed = std::strtod(text.c_str(), nullptr);
  // Refuses zero, as from "0.0"; digits too large for a double become infinity and fail against a
  // finite max.
  if (!(parsed > 0.0) || parsed > max) return false;
  *value = parsed;
  return true;
}

}  // namespace tcpmsg_tools
