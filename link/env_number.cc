/*
 * Parses environment variables as unsigned decimal numbers, with a saturating result and a
 * fallback for unusable text.
 */
#include "link/env_number.h"

#include <cstdlib>
#include <limits>

namespace tcpmsg {
namespace link {

EnvRead ReadEnvNumber(const char* name, std::uint64_t* value) {
  const char* text = std::getenv(name);
  if (text == nullptr || text[0] == '\0') return EnvRead::kUnset;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t number = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return EnvRead::kNotANumber;
    const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
    // Tests before multiplying: 1844674407370955161 still takes a 5 but saturates on a 6. Once at
    // kMax it stays there, while later characters are still checked.
    number = number > (kMax - digit) / 10 ? kMax : number * 10 + digit;
  }
  *value = number;
  return EnvRead::kNumber;
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  std::uint64_t value = fallback;
  // The result can be ignored because value keeps the fallback unless a number was read.
  ReadEnvNumber(name, &value);
  return value;
}

}  // namespace link
}  // namespace tcpmsg
