// Sizes and counts that the library reads from environment variables.

#ifndef TCPMSG_LINK_ENV_NUMBER_H_
#define TCPMSG_LINK_ENV_NUMBER_H_

#include <cstdint>

namespace tcpmsg {
namespace link {

enum class EnvRead {
  kUnset,       // unset or empty
  kNumber,      // digits only; *value holds them
  kNotANumber,  // anything else; *value untouched
};

// The decimal value of the variable name: digits only, a value too large to
// fit saturates.
EnvRead ReadEnvNumber(const char* name, std::uint64_t* value);

// The same, with fallback when the variable is unset, empty or anything but
// digits.
std::uint64_t EnvNumber(const char* name, std::uint64_t fallback);

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_ENV_NUMBER_H_
