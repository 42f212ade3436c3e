/*
 * Checks the parsers and printers of header and address texts directly, without the exported
 * services. The parameterized tests put marker values into a record, parse one text and compare
 * status, fields and trace lines, so a field that the parse left alone can be told from one it
 * wrote. The printer tests compare whole buffers, terminators and following bytes included.
 * TakeTraces hands over the lines gathered since the last take, so lines left untaken would show
 * up in a later expectation of the same test.
 */
#include "address/address_syntax.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "address/current_header.h"
#include "address/header_data.h"
#include "tests/address/address_test_util.h"
#include "tests/support/case_name.h"

namespace tcpmsg {
namespace test {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// A direction no parse ever writes, to see whether a parse wrote one.
constexpr char kUntouched = 'Q';

// ---------------------------------------------------------------- GetHeader

struct HeaderCase {
  const char* text;
  int status;
  char direction;  // kUntouched: the parse must leave the direction alone
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class GetHeaderTest : public AddressTest,
                      public ::testing::WithParamInterface<HeaderCase> {};

// Only the first two characters count, in either case. The station is stored on both outcomes, the
// direction only on success, so a refused text must leave the marker in place.
TEST_P(GetHeaderTest, JudgesFirstTwoCharacters) {
  const HeaderCase& c = GetParam();
  CHeaderData header;
  header.station = "previous";
  header.direction = kUntouched;

  EXPECT_EQ(GetHeader(&header, "10.0.0.7:4001", c.text), c.status);
  EXPECT_EQ(header.direction, c.direction);
  EXPECT_EQ(header.station, "10.0.0.7:4001");  // replaced on both outcomes

  const std::string shown = c.text != nullptr ? c.text : "";
  // The success line ends in the stored direction, not the given letter: tX5 ends in T:.
  const std::string expected =
      c.status == 0 ? "GetHeader(10.0.0.7:4001," + shown + ") " +
                          std::string(1, c.direction) + ":"
                    : "GetHeader(10.0.0.7:4001," + shown + ") ERROR TX: o RX:";
  EXPECT_EQ(TakeTraces(), Lines{expected});
}

// Text after the pair is ignored, but nothing before or between is skipped: a leading space or T X
// is refused, as are mixed pairs such as TR.
INSTANTIATE_TEST_SUITE_P(
    Texts, GetHeaderTest,
    ::testing::Values(HeaderCase{"TX", 0, 'T'}, HeaderCase{"rx", 0, 'R'},
                      HeaderCase{"tX5", 0, 'T'}, HeaderCase{"Tx", 0, 'T'},
                      HeaderCase{"tx", 0, 'T'}, HeaderCase{"rX", 0, 'R'},
                      HeaderCase{"RXT", 0, 'R'}, HeaderCase{"TX:", 0, 'T'},
                      HeaderCase{"TX:12H", 0, 'T'},
                      HeaderCase{"T", 2, kUntouched},
                      HeaderCase{"R", 2, kUntouched},
                      HeaderCase{"", 2, kUntouched},
                      HeaderCase{nullptr, 2, kUntouched},
                      HeaderCase{"XT", 2, kUntouched},
                      HeaderCase{"TR", 2, kUntouched},
                      HeaderCase{"RT", 2, kUntouched},
                      HeaderCase{" TX", 2, kUntouched},
                      HeaderCase{"T X", 2, kUntouched},
                      HeaderCase{"XX", 2, kUntouched}),
    NameAfter(&HeaderCase::text));

// Shares the fixture of the parameterized tests but runs once without a parameter, so GetParam
// must not be called here.
TEST_F(GetHeaderTest, AbsentStationIsStoredAndTracedAsEmpty) {
  CHeaderData header;
  header.station = "previous";
  EXPECT_EQ(GetHeader(&header, nullptr, "RX"), 0);
  EXPECT_EQ(header.station, "");
  EXPECT_EQ(TakeTraces(), Lines{"GetHeader(,RX) R:"});
}

// A refused header still replaces the station, so the record then pairs station b with the
// direction T read for a. Callers must go by the status, not by the fields.
TEST_F(GetHeaderTest, FailedParseKeepsDirectionOfLastSuccess) {
  CHeaderData header;
  ASSERT_EQ(GetHeader(&header, "a", "tx"), 0);
  EXPECT_EQ(GetHeader(&header, "b", "zz"), 2);
  EXPECT_EQ(header.direction, 'T');
  EXPECT_EQ(header.station, "b");
  ASSERT_EQ(GetHeader(&header, "c", "Rx"), 0);
  EXPECT_EQ(header.direction, 'R');
}

// --------------------------------------------------------------- GetAddress

struct AddressCase {
  const char* text;
  int32_t number;
  // 72, the character code of H, or 0 for no suffix.
  int32_t suffix;
  const char* canonical;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class GetAddressTest : public AddressTest,
                       public ::testing::WithParamInterface<AddressCase> {};

TEST_P(GetAddressTest, ParsesNumberAndSuffix) {
  const AddressCase& c = GetParam();
  CAddressData address;
  // 777 and 5 occur in no expected result, so a field that the parse failed to overwrite is
  // caught.
  address.number = 777;
  address.suffix = 5;

  // No text in the table is refused: one without a number, such as abc, yields 0 with status 0.
  EXPECT_EQ(GetAddress(&address, c.text), 0);
  EXPECT_EQ(address.number, c.number);
  EXPECT_EQ(address.suffix, c.suffix);

  // With suffix 0 the line ends right after the number.
  const std::string shown = c.text != nullptr ? c.text : "";
  EXPECT_EQ(TakeTraces(),
            Lines{"GetAddress(" + shown + ")" + std::to_string(c.number) +
                  (c.suffix == kSuffixH ? "H" : "")});

  char out[kAddressTextBytes];
  FormatAddress(address, out);
  EXPECT_STREQ(out, c.canonical);

  // The canonical text reads back as the same record.
  CAddressData again;
  // For 007h the canonical text 7H must read back as number 7 and suffix 72; clamped numbers must
  // likewise survive the round trip.
  GetAddress(&again, out);
  EXPECT_EQ(again.number, address.number);
  EXPECT_EQ(again.suffix, address.suffix);
}

// The suffix is the single character right behind the digits, so 12 H and 12xH have none. Numbers
// are decimal, and 0x1A stops at the x with 0. Out-of-range numbers clamp instead of wrapping:
// 4294967308 is 2^32 + 12 and would become 12 if cut to 32 bits, but gives 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Texts, GetAddressTest,
    ::testing::Values(
        AddressCase{"12", 12, 0, "12"}, AddressCase{"12H", 12, 72, "12H"},
        AddressCase{"12h", 12, 72, "12H"},
        AddressCase{" 007h", 7, 72, "7H"}, AddressCase{"-5h", -5, 72, "-5H"},
        AddressCase{"+3", 3, 0, "3"}, AddressCase{"H", 0, 72, "0H"},
        AddressCase{"h", 0, 72, "0H"}, AddressCase{"", 0, 0, "0"},
        AddressCase{nullptr, 0, 0, "0"}, AddressCase{"12 H", 12, 0, "12"},
        AddressCase{"12Hx", 12, 72, "12H"}, AddressCase{"12xH", 12, 0, "12"},
        AddressCase{"abc", 0, 0, "0"},
        // No digits: the character examined is the text's first.
        AddressCase{" h", 0, 0, "0"}, AddressCase{"-h", 0, 0, "0"},
        AddressCase{"+H", 0, 0, "0"}, AddressCase{"+-5", 0, 0, "0"},
        AddressCase{"- 5", 0, 0, "0"},
        AddressCase{"\t\n\v\f\r 5h", 5, 72, "5H"},
        AddressCase{"-0", 0, 0, "0"}, AddressCase{"0x1A", 0, 0, "0"},
        AddressCase{"0000000000000000000012H", 12, 72, "12H"},
        AddressCase{"2147483647", 2147483647, 0, "2147483647"},
        AddressCase{"2147483648", 2147483647, 0, "2147483647"},
        AddressCase{"2147483648H", 2147483647, 72, "2147483647H"},
        AddressCase{"4294967308h", 2147483647, 72, "2147483647H"},
        AddressCase{"99999999999999999999999h", 2147483647, 72,
                    "2147483647H"},
        // Past the 64-bit range too.
        AddressCase{"10000000000000000000", 2147483647, 0, "2147483647"},
        AddressCase{"-2147483648", INT32_MIN, 0, "-2147483648"},
        AddressCase{"-2147483649", INT32_MIN, 0, "-2147483648"},
        AddressCase{"-10000000000000000000h", INT32_MIN, 72,
                    "-2147483648H"},
        AddressCase{"-99999999999999999999999H", INT32_MIN, 72,
                    "-2147483648H"}),
    NameAfter(&AddressCase::text));

// ----------------------------------------------------------- GetFullAddress

struct FullCase {
  const char* full;
  // 0 when both parts were read, 2 for a refused header, 5 when the text has no colon.
  int status;
  Lines header_and_address_lines;  // after the "GetFullAddress (...)" line
  char direction;                  // kUntouched: left alone
  int32_t number;                  // 777 and suffix 5: left alone
  int32_t suffix;
};

void PrintTo(const FullCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.full);
}

class GetFullAddressTest : public AddressTest,
                           public ::testing::WithParamInterface<FullCase> {};

// The header part is parsed first, and the address part only if the header is accepted. With
// status 2 or 5 the direction, number and suffix keep their markers, while the station is replaced
// in every case.
TEST_P(GetFullAddressTest, SplitsAtLastColon) {
  const FullCase& c = GetParam();
  HostBuffer full(c.full);
  const std::string before = full.bytes();
  CHeaderData header;
  header.station = "previous";
  header.direction = kUntouched;
  CAddressData address;
  address.number = 777;
  address.suffix = 5;

  EXPECT_EQ(GetFullAddress("st", full.c_str(), &header, &address), c.status);
  EXPECT_EQ(full.bytes(), before);  // the caller's text, byte for byte
  EXPECT_EQ(header.station, "st");
  EXPECT_EQ(header.direction, c.direction);
  EXPECT_EQ(address.number, c.number);
  EXPECT_EQ(address.suffix, c.suffix);

  Lines expected{"GetFullAddress (st," + std::string(c.full) + ")"};
  expected.insert(expected.end(), c.header_and_address_lines.begin(),
                  c.header_and_address_lines.end());
  EXPECT_EQ(TakeTraces(), expected);
}

// Splitting at the last colon makes TX:a the header of TX:a:7, which passes because only its first
// two characters count. In RX:5: the 5 falls into the header part, and the empty address reads as
// 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, GetFullAddressTest,
    ::testing::Values(
        FullCase{"RX:12H", 0, {"GetHeader(st,RX) R:", "GetAddress(12H)12H"},
                 'R', 12, 72},
        FullCase{"TX:a:7", 0, {"GetHeader(st,TX:a) T:", "GetAddress(7)7"},
                 'T', 7, 0},
        FullCase{"TX:", 0, {"GetHeader(st,TX) T:", "GetAddress()0"}, 'T', 0,
                 0},
        FullCase{"RX:5:", 0, {"GetHeader(st,RX:5) R:", "GetAddress()0"}, 'R',
                 0, 0},
        FullCase{"rx:-2147483649h", 0,
                 {"GetHeader(st,rx) R:", "GetAddress(-2147483649h)-2147483648H"},
                 'R', INT32_MIN, 72},
        FullCase{"TX",
                 5,
                 {"GetFullAddress (st,TX) ERROR faltan los : en address"},
                 kUntouched,
                 777,
                 5},
        FullCase{"",
                 5,
                 {"GetFullAddress (st,) ERROR faltan los : en address"},
                 kUntouched,
                 777,
                 5},
        FullCase{":5", 2, {"GetHeader(st,) ERROR TX: o RX:"}, kUntouched, 777,
                 5},
        FullCase{"XX:5", 2, {"GetHeader(st,XX) ERROR TX: o RX:"}, kUntouched,
                 777, 5}),
    NameAfter(&FullCase::full));

// The colon inside the station is not a split point; only the address text is divided.
TEST_F(GetFullAddressTest, ExampleOfStationWithPort) {
  CHeaderData header;
  CAddressData address;
  EXPECT_EQ(GetFullAddress("10.0.0.7:4001", "RX:12H", &header, &address), 0);
  EXPECT_EQ(TakeTraces(), (Lines{"GetFullAddress (10.0.0.7:4001,RX:12H)",
                                 "GetHeader(10.0.0.7:4001,RX) R:",
                                 "GetAddress(12H)12H"}));
  char header_text[kHeaderTextBytes];
  char address_text[kAddressTextBytes];
  FormatHeader(header, header_text);
  FormatAddress(address, address_text);
  EXPECT_STREQ(header_text, "RX:");
  EXPECT_STREQ(address_text, "12H");
}

// A null full address has no colon and fails with 5, yet the station is still overwritten, here
// with the empty text.
TEST_F(GetFullAddressTest, AbsentTextsCountAsEmpty) {
  CHeaderData header;
  header.station = "previous";
  header.direction = kUntouched;
  CAddressData address;
  EXPECT_EQ(GetFullAddress(nullptr, nullptr, &header, &address), 5);
  EXPECT_EQ(header.station, "");
  EXPECT_EQ(header.direction, kUntouched);
  EXPECT_EQ(TakeTraces(),
            (Lines{"GetFullAddress (,)",
                   "GetFullAddress (,) ERROR faltan los : en address"}));
}

// ------------------------------------------------------------------ Printers

TEST(FormatHeaderTest, WritesFourBytesTxOnlyForT) {
  const struct {
    char direction;
    const char* text;
  } cases[] = {{'T', "TX:"}, {'R', "RX:"}, {0, "RX:"},
               {'t', "RX:"}, {'X', "RX:"}, {'\xFF', "RX:"}};
  for (const auto& c : cases) {
    CHeaderData header;
    header.direction = c.direction;
    HostBuffer out;
    const HostBuffer before = out;
    FormatHeader(header, out.data());
    // Length 4 takes in the literal's terminator, so the written zero is part of the comparison.
    EXPECT_EQ(out.bytes(), before.After(std::string(c.text, 4)))
        << "direction " << static_cast<int>(c.direction);
  }
}

// Both forms write the number plus two bytes: H and a zero, or two zeros. So 12H and 12 each take
// four bytes.
TEST(FormatAddressTest, WritesDigitsThenSuffixOrSecondTerminator) {
  const struct {
    int32_t number;
    int32_t suffix;
    std::string bytes;  // every byte written, terminators included
  } cases[] = {
      {12, 0, "12\0\0"s},
      {12, 72, "12H\0"s},
      {0, 0, "0\0\0"s},
      {-5, 72, "-5H\0"s},
      {2147483647, 72, "2147483647H\0"s},
      {INT32_MIN, 0, "-2147483648\0\0"s},
      {INT32_MIN, 72, "-2147483648H\0"s},
  };
  for (const auto& c : cases) {
    CAddressData address;
    address.number = c.number;
    address.suffix = c.suffix;
    HostBuffer out;
    const HostBuffer before = out;
    FormatAddress(address, out.data());
    EXPECT_EQ(out.bytes(), before.After(c.bytes)) << c.number;
    // The tests above size their buffers with this constant; the longest case, -2147483648H, needs
    // 13 bytes with its zero.
    EXPECT_LE(c.bytes.size(), kAddressTextBytes);
  }
}

// ------------------------------------------------------ Current header record

TEST_F(AddressTest, CurrentHeaderStartsEmptyAndFollowsParses) {
  CHeaderData& current = CurrentHeader();
  EXPECT_EQ(current.station, "");
  EXPECT_EQ(current.direction, 0);
  EXPECT_EQ(&CurrentHeader(), &current);

  EXPECT_EQ(GetHeader(&current, "a", "XX"), 2);
  EXPECT_EQ(current.direction, 0);  // no success yet
  EXPECT_EQ(current.station, "a");
  EXPECT_EQ(GetHeader(&current, "b", "TX"), 0);
  // A null station and a refused header in one call: the station becomes empty while T stays from
  // the parse before.
  EXPECT_EQ(GetHeader(&current, nullptr, "RR"), 2);
  EXPECT_EQ(current.direction, 'T');
  EXPECT_EQ(current.station, "");
  current = CHeaderData();  // as at load, for whatever runs next
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
