// The five address services, called as the host calls them: through their
// exported C signatures, with the host's own buffers.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "address/current_header.h"
#include "tests/address/address_test_util.h"
#include "udrv.h"
#include "tests/support/case_name.h"

namespace tcpmsg {
namespace test {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// Each assertion below compares the whole function pointer type, so a changed return type,
// parameter or const stops the build before a test can run.
static_assert(std::is_same<decltype(&UDrvValidHeader),
                           int(UDRV_CALL*)(char*)>::value,
              "UDrvValidHeader signature");
static_assert(std::is_same<decltype(&UDrvValidAddress),
                           int(UDRV_CALL*)(const char*, char*)>::value,
              "UDrvValidAddress signature");
static_assert(std::is_same<decltype(&UDrvCompareAddress),
                           int(UDRV_CALL*)(const char*, const char*,
                                           const char*, const char*)>::value,
              "UDrvCompareAddress signature");
static_assert(
    std::is_same<decltype(&UDrvGetHeaderAddress),
                 int(UDRV_CALL*)(const char*, const char*, const char*,
                                 const char*, char*, char*)>::value,
    "UDrvGetHeaderAddress signature");
static_assert(std::is_same<decltype(&UDrvGetType),
                           int(UDRV_CALL*)(const char*, const char*)>::value,
              "UDrvGetType signature");

// ---------------------------------------------------------- UDrvValidHeader

struct ValidHeaderCase {
  const char* text;
  // 0 for an accepted header, 2 for a refused one.
  int result;
  Lines traces;
  std::string written;  // bytes written at the start of the buffer; "" none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// case type; otherwise a failure would show the case as raw bytes.
void PrintTo(const ValidHeaderCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class ValidHeaderTest : public AddressTest,
                        public ::testing::WithParamInterface<ValidHeaderCase> {};

TEST_P(ValidHeaderTest, RewritesOnlyValidHeaders) {
  const ValidHeaderCase& c = GetParam();
  HostBuffer header(c.text);
  const HostBuffer before = header;
  EXPECT_EQ(UDrvValidHeader(header.data()), c.result);
  // Compares the whole buffer, not just the C string. For RXabc the four written bytes replace R,
  // X, a and b, so the buffer must then begin with RX:, a zero, c and the old terminator.
  EXPECT_EQ(header.bytes(), before.After(c.written));
  EXPECT_EQ(TakeTraces(), c.traces);
}

// The s suffix makes std::string literals that keep the embedded zero, so the TX: text counts as
// four bytes with its terminator. A plain literal converted to std::string would end before the
// zero, and the expected bytes would come out one short.
INSTANTIATE_TEST_SUITE_P(
    Texts, ValidHeaderTest,
    ::testing::Values(
        ValidHeaderCase{"tx", 0, {"UDrvValidHeader(tx)", "GetHeader(,tx) T:"},
                        "TX:\0"s},
        // Only four bytes: the rest of the host's text stays behind them.
        ValidHeaderCase{"RXabc",
                        0,
                        {"UDrvValidHeader(RXabc)", "GetHeader(,RXabc) R:"},
                        "RX:\0"s},
        ValidHeaderCase{"rX", 0, {"UDrvValidHeader(rX)", "GetHeader(,rX) R:"},
                        "RX:\0"s},
        ValidHeaderCase{
            "XY", 2, {"UDrvValidHeader(XY)", "GetHeader(,XY) ERROR TX: o RX:"},
            ""},
        ValidHeaderCase{
            "", 2, {"UDrvValidHeader()", "GetHeader(,) ERROR TX: o RX:"}, ""},
        ValidHeaderCase{
            "T", 2, {"UDrvValidHeader(T)", "GetHeader(,T) ERROR TX: o RX:"},
            ""}),
    NameAfter(&ValidHeaderCase::text));

TEST_F(AddressTest, ValidHeaderWithoutBufferIsInvalid) {
  EXPECT_EQ(UDrvValidHeader(nullptr), 2);
  EXPECT_EQ(TakeTraces(),
            (Lines{"UDrvValidHeader()", "GetHeader(,) ERROR TX: o RX:"}));
}

// --------------------------------------------------------- UDrvValidAddress

struct ValidAddressCase {
  const char* header;
  const char* address;
  // Follows the header alone: 0 when it is valid, whatever the address holds, otherwise 2.
  int result;
  Lines traces;
  std::string written;  // bytes written at the start of the address buffer
};

void PrintTo(const ValidAddressCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.header) << ", "
      << ::testing::PrintToString(c.address);
}

class ValidAddressTest
    : public AddressTest,
      public ::testing::WithParamInterface<ValidAddressCase> {};

// The header is judged first. When it is refused, the address is neither parsed nor rewritten, so
// such a case lists no GetAddress line and expects an unchanged buffer.
TEST_P(ValidAddressTest, RewritesAddressOnlyUnderValidHeader) {
  const ValidAddressCase& c = GetParam();
  HostBuffer header(c.header);
  HostBuffer address(c.address);
  const HostBuffer header_before = header;
  const HostBuffer address_before = address;
  EXPECT_EQ(UDrvValidAddress(header.c_str(), address.data()), c.result);
  // This service takes the header as input only: lower-case tx is accepted but is not rewritten to
  // TX:, as UDrvValidHeader would do.
  EXPECT_EQ(header.bytes(), header_before.bytes());
  EXPECT_EQ(address.bytes(), address_before.After(c.written));
  EXPECT_EQ(TakeTraces(), c.traces);
}

// The written bytes are the canonical address and its terminator. Without the H suffix a second
// zero fills the suffix's place, so 12 gives 12 and two zeros, while 007h gives 7H and one. The
// number in -2147483649H lies one below the 32-bit range and is clamped, which gives -2147483648H,
// 13 bytes with its zero.
INSTANTIATE_TEST_SUITE_P(
    Texts, ValidAddressTest,
    ::testing::Values(
        ValidAddressCase{"RX",
                         " 007h",
                         0,
                         {"UDrvValidAddress(RX,  007h)", "GetHeader(,RX) R:",
                          "GetAddress( 007h)7H"},
                         "7H\0"s},
        ValidAddressCase{"tx",
                         "abc",
                         0,
                         {"UDrvValidAddress(tx, abc)", "GetHeader(,tx) T:",
                          "GetAddress(abc)0"},
                         "0\0\0"s},
        ValidAddressCase{"RX",
                         "12",
                         0,
                         {"UDrvValidAddress(RX, 12)", "GetHeader(,RX) R:",
                          "GetAddress(12)12"},
                         "12\0\0"s},
        ValidAddressCase{"RX",
                         "-2147483649H",
                         0,
                         {"UDrvValidAddress(RX, -2147483649H)",
                          "GetHeader(,RX) R:",
                          "GetAddress(-2147483649H)-2147483648H"},
                         "-2147483648H\0"s},
        ValidAddressCase{"RX",
                         "",
                         0,
                         {"UDrvValidAddress(RX, )", "GetHeader(,RX) R:",
                          "GetAddress()0"},
                         "0\0\0"s},
        ValidAddressCase{"XX",
                         "5",
                         2,
                         {"UDrvValidAddress(XX, 5)",
                          "GetHeader(,XX) ERROR TX: o RX:"},
                         ""},
        ValidAddressCase{"",
                         "12h",
                         2,
                         {"UDrvValidAddress(, 12h)",
                          "GetHeader(,) ERROR TX: o RX:"},
                         ""}),
    [](const ::testing::TestParamInfo<ValidAddressCase>& info) {
      // GoogleTest rejects duplicate case names within one instantiation. RX occurs in several
      // cases, so the address has to be part of the name.
      return CaseName(info.param.header != nullptr ? info.param.header : "Null") +
             "_With_" +
             CaseName(info.param.address != nullptr ? info.param.address : "Null");
    });

TEST_F(AddressTest, ValidAddressWithAbsentTexts) {
  // A null address counts as empty text: it parses to 0, the call succeeds, and there is no buffer
  // to write.
  EXPECT_EQ(UDrvValidAddress("TX", nullptr), 0);
  EXPECT_EQ(TakeTraces(), (Lines{"UDrvValidAddress(TX, )", "GetHeader(,TX) T:",
                                 "GetAddress()0"}));
  HostBuffer address("5");
  const HostBuffer before = address;
  EXPECT_EQ(UDrvValidAddress(nullptr, address.data()), 2);
  EXPECT_EQ(address.bytes(), before.bytes());
  EXPECT_EQ(TakeTraces(), (Lines{"UDrvValidAddress(, 5)",
                                 "GetHeader(,) ERROR TX: o RX:"}));
}

// ------------------------------------------------------- UDrvCompareAddress

struct CompareCase {
  const char* station1;
  const char* full1;
  const char* station2;
  const char* full2;
  // Sign of the ordering: -1 when the first pair sorts lower, 1 when it sorts higher, 0 when the
  // two rank equal.
  int result;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.station1) << " "
      << ::testing::PrintToString(c.full1) << " vs "
      << ::testing::PrintToString(c.station2) << " "
      << ::testing::PrintToString(c.full2);
}

class CompareAddressTest : public AddressTest,
                           public ::testing::WithParamInterface<CompareCase> {
};

// Orders by station name first and by parsed direction second. Number and suffix take no part, so
// a result of 0 does not mean that the two addresses are the same.
TEST_P(CompareAddressTest, OrdersByNameThenDirection) {
  const CompareCase& c = GetParam();
  HostBuffer station1(c.station1), full1(c.full1);
  HostBuffer station2(c.station2), full2(c.full2);
  const std::string before = station1.bytes() + full1.bytes() +
                             station2.bytes() + full2.bytes();
  EXPECT_EQ(UDrvCompareAddress(station1.c_str(), full1.c_str(),
                               station2.c_str(), full2.c_str()),
            c.result);
  EXPECT_EQ(station1.bytes() + full1.bytes() + station2.bytes() +
                full2.bytes(),
            before);
}

// With equal names the direction codes decide: 0 for an unparsed address, then R, then T. RX:1
// therefore equals both RX:999 and RX:1H. In the last case TX has no colon and :1 has an empty
// header; both fail to parse, keep direction 0 and rank equal.
INSTANTIATE_TEST_SUITE_P(
    SameName, CompareAddressTest,
    ::testing::Values(CompareCase{"s", "RX:1", "s", "TX:9", -1},
                      CompareCase{"s", "TX:1", "s", "RX:1", 1},
                      CompareCase{"s", "RX:1", "s", "RX:999", 0},
                      CompareCase{"s", "RX:1", "s", "RX:1H", 0},
                      CompareCase{"s", "tx:1", "s", "TX:2", 0},
                      CompareCase{"s", "TX:a:1", "s", "TX:1", 0},
                      // An unparsed address has direction 0, below RX.
                      CompareCase{"s", "XX:1", "s", "RX:1", -1},
                      CompareCase{"s", "RX:1", "s", "TX", 1},
                      CompareCase{"s", "TX", "s", ":1", 0}),
    [](const ::testing::TestParamInfo<CompareCase>& info) {
      const CompareCase& c = info.param;
      return CaseName(c.station1) + "_" + CaseName(c.full1) + "_Vs_" +
             CaseName(c.station2) + "_" + CaseName(c.full2);
    });

// The name outranks the direction: abc with TX sorts below abd with RX although T is above R. A
// name that is a prefix of the other comes first, case counts (B is 66 and a is 97, so B sorts
// lower), and a trailing space is not trimmed.
INSTANTIATE_TEST_SUITE_P(
    DifferentNames, CompareAddressTest,
    ::testing::Values(CompareCase{"abc", "TX:1", "abd", "RX:1", -1},
                      CompareCase{"ab", "TX:1", "abc", "RX:1", -1},
                      CompareCase{"abc", "RX:1", "ab", "TX:1", 1},
                      CompareCase{"B", "TX:1", "a", "RX:1", -1},
                      CompareCase{"abd", "RX:1", "abc", "TX:1", 1},
                      CompareCase{"abc", "RX:1", "ABC", "RX:1", 1},
                      CompareCase{"a ", "RX:1", "a", "RX:1", 1},
                      CompareCase{"", "TX:1", "a", "RX:1", -1},
                      // Bytes compare unsigned: 0xE9 is above 'z'.
                      CompareCase{"\xE9", "RX:1", "z", "RX:1", 1},
                      CompareCase{"z", "RX:1", "\xE9", "RX:1", -1}),
    [](const ::testing::TestParamInfo<CompareCase>& info) {
      const CompareCase& c = info.param;
      return CaseName(c.station1) + "_" + CaseName(c.full1) + "_Vs_" +
             CaseName(c.station2) + "_" + CaseName(c.full2);
    });

// Both full addresses are parsed whatever the names say: s1 already sorts below s2, yet the lines
// for XX:9 must still appear.
TEST_F(AddressTest, CompareTracesBothParsesInOrder) {
  EXPECT_EQ(UDrvCompareAddress("s1", "RX:1", "s2", "XX:9"), -1);
  EXPECT_EQ(TakeTraces(), (Lines{"GetFullAddress (s1,RX:1)",
                                 "GetHeader(s1,RX) R:", "GetAddress(1)1",
                                 "GetFullAddress (s2,XX:9)",
                                 "GetHeader(s2,XX) ERROR TX: o RX:"}));
  // TX without a colon is not split, so its direction stays 0 and it sorts below R. Had it parsed
  // as T, the result would be 1.
  EXPECT_EQ(UDrvCompareAddress("s", "TX", "s", "RX:5H"), -1);
  EXPECT_EQ(TakeTraces(),
            (Lines{"GetFullAddress (s,TX)",
                   "GetFullAddress (s,TX) ERROR faltan los : en address",
                   "GetFullAddress (s,RX:5H)", "GetHeader(s,RX) R:",
                   "GetAddress(5H)5H"}));
}

// Null texts behave as empty ones. The first call compares two empty names and two R directions,
// giving 0; in the second the missing address keeps direction 0, below R, giving -1; in the third
// both sides are empty and unparsed.
TEST_F(AddressTest, CompareWithAbsentTexts) {
  EXPECT_EQ(UDrvCompareAddress(nullptr, "RX:1", "", "RX:2"), 0);
  EXPECT_EQ(UDrvCompareAddress("a", nullptr, "a", "RX:2"), -1);
  EXPECT_EQ(UDrvCompareAddress(nullptr, nullptr, nullptr, nullptr), 0);
}

// ----------------------------------------------------- UDrvGetHeaderAddress

struct MatchCase {
  const char* station1;
  const char* full1;
  const char* station2;
  const char* full2;
  // 1 for the same item, 0 for different ones; the opposite sense to UDrvCompareAddress, where 0
  // means equal.
  int result;
  std::string header_bytes;   // all bytes written into the header output
  std::string address_bytes;  // all bytes written into the address output
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.station1) << " "
      << ::testing::PrintToString(c.full1) << " vs "
      << ::testing::PrintToString(c.station2) << " "
      << ::testing::PrintToString(c.full2);
}

class GetHeaderAddressTest : public AddressTest,
                             public ::testing::WithParamInterface<MatchCase> {
};

// A match needs the same station, direction and number; the suffix is ignored. Both outputs are
// filled from the second address whether or not the two match, so the cases with result 0 list
// written bytes too.
TEST_P(GetHeaderAddressTest, MatchesAndWritesSecondCanonicalTexts) {
  const MatchCase& c = GetParam();
  HostBuffer full1(c.full1), full2(c.full2);
  // The outputs start with old text so that the extent of the write shows: the four header bytes
  // replace "prev", and "ious text" must still stand behind them.
  HostBuffer header_out("previous text");
  HostBuffer address_out("previous text");
  const std::string inputs_before = full1.bytes() + full2.bytes();
  const HostBuffer header_before = header_out;
  const HostBuffer address_before = address_out;

  EXPECT_EQ(UDrvGetHeaderAddress(c.station1, full1.c_str(), c.station2,
                                 full2.c_str(), header_out.data(),
                                 address_out.data()),
            c.result);
  EXPECT_EQ(full1.bytes() + full2.bytes(), inputs_before);
  EXPECT_EQ(header_out.bytes(), header_before.After(c.header_bytes));
  EXPECT_EQ(address_out.bytes(), address_before.After(c.address_bytes));

  const Lines traces = TakeTraces();
  ASSERT_FALSE(traces.empty());
  // Only the summary line is checked here. It quotes the inputs as given and the outputs as
  // written; the header text ends in a colon and a separator follows, hence the double colon in
  // RX::12H.
  EXPECT_EQ(traces.back(),
            "UDrvGetHeaderAddress({" + std::string(c.station1) + "|" +
                c.full1 + "}{" + c.station2 + "|" + c.full2 + "}[" +
                header_out.c_str() + ":" + address_out.c_str() +
                "])=" + std::to_string(c.result));
}

// RX:12 and RX:12H match, and the output takes the second's form, 12H. Clamping can make different
// texts match: -2147483649 becomes -2147483648, the number in the other text. RX0 has no colon, so
// like XX:5 it stays unparsed.
INSTANTIATE_TEST_SUITE_P(
    Items, GetHeaderAddressTest,
    ::testing::Values(
        MatchCase{"s", "RX:12", "s", "RX:12H", 1, "RX:\0"s, "12H\0"s},
        MatchCase{"s", "RX:12H", "s", "rx:12", 1, "RX:\0"s, "12\0\0"s},
        MatchCase{"s", "RX:12", "s", "TX:12", 0, "TX:\0"s, "12\0\0"s},
        MatchCase{"s", "RX:12", "s", "RX:13", 0, "RX:\0"s, "13\0\0"s},
        MatchCase{"s", "RX:12", "S", "RX:12", 0, "RX:\0"s, "12\0\0"s},
        MatchCase{"s", "RX:12", "t", "RX:12", 0, "RX:\0"s, "12\0\0"s},
        MatchCase{"s", "RX: 012", "s", "rx:12h", 1, "RX:\0"s, "12H\0"s},
        MatchCase{"s", "tx:-2147483649", "s", "TX:-2147483648h", 1, "TX:\0"s,
                  "-2147483648H\0"s},
        // Unparsed addresses keep direction 0 and number 0: they print as
        // RX: and 0, and match only each other.
        MatchCase{"s", "RX:0", "s", "XX:5", 0, "RX:\0"s, "0\0\0"s},
        MatchCase{"s", "XX:5", "s", "RX0", 1, "RX:\0"s, "0\0\0"s},
        MatchCase{"s", "RX:5", "s", "RX", 0, "RX:\0"s, "0\0\0"s}),
    [](const ::testing::TestParamInfo<MatchCase>& info) {
      const MatchCase& c = info.param;
      return CaseName(c.station1) + "_" + CaseName(c.full1) + "_Vs_" +
             CaseName(c.station2) + "_" + CaseName(c.full2);
    });

TEST_F(AddressTest, GetHeaderAddressExample) {
  HostBuffer header_out;
  HostBuffer address_out;
  EXPECT_EQ(UDrvGetHeaderAddress("10.0.0.7", "RX:12", "10.0.0.7", "rx:12h",
                                 header_out.data(), address_out.data()),
            1);
  EXPECT_STREQ(header_out.c_str(), "RX:");
  EXPECT_STREQ(address_out.c_str(), "12H");
  EXPECT_EQ(TakeTraces(),
            (Lines{"GetFullAddress (10.0.0.7,RX:12)",
                   "GetHeader(10.0.0.7,RX) R:", "GetAddress(12)12",
                   "GetFullAddress (10.0.0.7,rx:12h)",
                   "GetHeader(10.0.0.7,rx) R:", "GetAddress(12h)12H",
                   "UDrvGetHeaderAddress({10.0.0.7|RX:12}{10.0.0.7|rx:12h}"
                   "[RX::12H])=1"}));
  // The ordering must agree with the match above: 0 here and 1 there both say that the suffix
  // makes no difference.
  EXPECT_EQ(UDrvCompareAddress("10.0.0.7", "RX:12", "10.0.0.7", "rx:12h"), 0);
}

// Null output pointers are allowed. The trace must still show TX::7, so the formatted texts cannot
// depend on the caller's buffers.
TEST_F(AddressTest, GetHeaderAddressWithoutOutputBuffersStillTraces) {
  EXPECT_EQ(UDrvGetHeaderAddress("s", "TX:7", "s", "tx:7", nullptr, nullptr),
            1);
  const Lines traces = TakeTraces();
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces.back(), "UDrvGetHeaderAddress({s|TX:7}{s|tx:7}[TX::7])=1");

  // Null addresses are traced as empty but still format as RX: and 0, the texts for direction 0
  // and number 0.
  EXPECT_EQ(UDrvGetHeaderAddress(nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
            1);  // both unparsed, same (empty) station
  EXPECT_EQ(TakeTraces().back(), "UDrvGetHeaderAddress({|}{|}[RX::0])=1");
}

// -------------------------------------------------------------- UDrvGetType

TEST_F(AddressTest, GetTypeIsAlwaysOneAndTracesBothParses) {
  const struct {
    const char* header;
    const char* address;
    Lines traces;
  } cases[] = {
      {"TX", "5", {"GetHeader(0,TX) T:", "GetAddress(5)5", "UDrvGetType(TX:5)"}},
      {"XX",
       "abc",
       {"GetHeader(0,XX) ERROR TX: o RX:", "GetAddress(abc)0",
        "UDrvGetType(XX:abc)"}},
      {"rx",
       "12h",
       {"GetHeader(0,rx) R:", "GetAddress(12h)12H", "UDrvGetType(rx:12h)"}},
      {nullptr,
       nullptr,
       {"GetHeader(0,) ERROR TX: o RX:", "GetAddress()0", "UDrvGetType(:)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UDrvGetType(c.header, c.address), 1);
    EXPECT_EQ(TakeTraces(), c.traces);
  }
}

// ---------------------------------------------------------- Shared state

TEST_F(AddressTest, ServicesLeaveCurrentHeaderAlone) {
  CHeaderData& current = CurrentHeader();
  const CHeaderData saved = current;
  // Marker values that a stray write would change: the calls below use other stations, and the
  // headers they parse are R or invalid, so T would turn into R.
  current.station = "10.0.0.9";
  current.direction = 'T';

  HostBuffer header("rx");
  HostBuffer address("3h");
  HostBuffer header_out;
  HostBuffer address_out;
  UDrvValidHeader(header.data());
  UDrvValidAddress("RX", address.data());
  UDrvCompareAddress("a", "RX:1", "b", "XX");
  UDrvGetHeaderAddress("a", "RX:1", "a", "rx:1", header_out.data(),
                       address_out.data());
  UDrvGetType("RX", "1");

  EXPECT_EQ(current.station, "10.0.0.9");
  EXPECT_EQ(current.direction, 'T');
  // The record outlives this test. The EXPECT checks above do not return on failure, so the
  // restore runs either way.
  current = saved;
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
