/*
 * Checks JsonString against a table of texts and the quoted JSON expected for each, with quotes,
 * backslashes, control bytes and bytes from 0x7F up all escaped.
 */
#include "tools/common/json_text.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace tcpmsg_tools {
namespace {

struct JsonCase {
  std::string text;
  std::string json;
};

void PrintTo(const JsonCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class JsonStringTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonStringTest, EscapesToPlainAscii) {
  EXPECT_EQ(JsonString(GetParam().text), GetParam().json);
}

// The NUL case gives its length, 5, as a plain literal would end at the NUL. "\xF1" stands apart
// from "and" because \x would take the a as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    ::testing::Values(
        JsonCase{"", "\"\""},
        JsonCase{"PUMP ON", "\"PUMP ON\""},
        JsonCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
        JsonCase{"C:\\dir", "\"C:\\\\dir\""},
        JsonCase{"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        JsonCase{std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
        JsonCase{std::string("nul\0x", 5), "\"nul\\u0000x\""},
        // Latin-1 bytes become their code points.
        JsonCase{"\xF1" "and\xFC", "\"\\u00F1and\\u00FC\""},
        JsonCase{"100% {n} /", "\"100% {n} /\""}),
    [](const ::testing::TestParamInfo<JsonCase>& info) {
      return ::tcpmsg::test::CaseName(info.param.text);
    });

}  // namespace
}  // namespace tcpmsg_tools
