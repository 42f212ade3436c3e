// Readable names for the cases of value-parameterized tests, built from the
// case's own text: "RX:12H" gives RX_Colon_12H, "" gives Empty, a byte
// outside letters and digits its hex code. GoogleTest names allow only
// letters, digits and underscores.

#ifndef TCPMSG_TESTS_SUPPORT_CASE_NAME_H_
#define TCPMSG_TESTS_SUPPORT_CASE_NAME_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tcpmsg {
namespace test {

inline std::string CaseName(std::string_view text) {
  if (text.empty()) return "Empty";
  std::string name;
  auto word = [&name](const char* w) {
    if (!name.empty() && name.back() != '_') name += '_';
    name += w;
    name += '_';
  };
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
        (u >= 'a' && u <= 'z')) {
      name += c;
    } else if (c == ' ') {
      word("Blank");
    } else if (c == '\t') {
      word("Tab");
    } else if (c == '-') {
      word("Minus");
    } else if (c == '+') {
      word("Plus");
    } else if (c == ':') {
      word("Colon");
    } else if (c == '.') {
      word("Dot");
    } else if (c == '%') {
      word("Percent");
    } else if (c == '=') {
      word("Equals");
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "x%02X", u);
      word(hex);
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// A name for a command line: its arguments without their leading dashes,
// joined by underscores ({"--port", "0"} gives port_0).
inline std::string ArgsName(const std::vector<std::string>& args) {
  if (args.empty()) return "NoArguments";
  std::string name;
  for (const std::string& arg : args) {
    std::string_view text(arg);
    while (!text.empty() && text.front() == '-') text.remove_prefix(1);
    if (!name.empty()) name += '_';
    name += text.empty() && arg.empty() ? "EmptyArgument" : CaseName(text);
  }
  return name;
}

// The name generator of a suite whose cases are named after one text field:
// INSTANTIATE_TEST_SUITE_P(P, T, Values(...), NameAfter(&Case::text)).
// A null text is named Null.
template <typename Case>
auto NameAfter(const char* Case::*field) {
  return [field](const ::testing::TestParamInfo<Case>& info) {
    const char* text = info.param.*field;
    return text == nullptr ? std::string("Null") : CaseName(text);
  };
}

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_SUPPORT_CASE_NAME_H_
