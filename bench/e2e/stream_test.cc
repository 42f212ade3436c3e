#include "bench/e2e/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace tcpmsg_bench {
namespace {

constexpr size_t kDriverMax = 80;

// One read as a host sees it: the block [start, end) of a station's stream,
// presented with a message number and cut to kDriverMax characters.
struct Block {
  int station;
  long long number;
  uint64_t start;
  uint64_t end;
};

std::string Present(const StreamLayout& layout, const Block& b) {
  std::string bytes(static_cast<size_t>(b.end - b.start), '\0');
  layout.Render(b.station, b.start, bytes.size(), &bytes[0]);
  char value[88];
  snprintf(value, kDriverMax + 1, "%04llX|%s", b.number, bytes.c_str());
  return value;
}

struct Case {
  const char* name;
  int message_bytes;
  int messages;
  std::vector<Block> reads;
  // Empty: the check passes. Otherwise a part of its first error.
  const char* error;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StreamCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(StreamCheckTest, FindsWhatTheReadsShow) {
  const Case& c = GetParam();
  int stations = 1;
  for (const Block& b : c.reads) stations = std::max(stations, b.station + 1);
  const StreamLayout layout(stations, c.messages, c.message_bytes);
  StreamCheck check(layout, kDriverMax);
  for (const Block& b : c.reads) {
    const std::string value = Present(layout, b);
    check.Read(b.station, value.c_str());
  }
  check.Finish();
  if (c.error[0] == '\0') {
    EXPECT_TRUE(check.ok()) << check.first_error();
  } else {
    EXPECT_FALSE(check.ok());
    EXPECT_NE(check.first_error().find(c.error), std::string::npos)
        << check.first_error();
  }
}

// 16-byte messages are shown whole (5 + 16 characters); 64-byte ones too;
// blocks of 128 bytes are cut.
const Case kCases[] = {
    {"one_read_per_message", 16, 3, {{0, 1, 0, 16}, {0, 2, 16, 32}, {0, 3, 32, 48}}, ""},
    {"joined_and_split_blocks", 64, 4,
     {{0, 1, 0, 128}, {0, 2, 128, 200}, {0, 3, 200, 256}}, ""},
    {"read_starting_inside_a_cell_after_a_cut_read", 64, 4,
     {{0, 1, 0, 133}, {0, 2, 133, 256}}, ""},
    {"two_stations_interleaved", 16, 2,
     {{0, 1, 0, 16}, {1, 1, 0, 32}, {0, 2, 16, 32}}, ""},
    {"missing_block_between_whole_reads", 16, 3,
     {{0, 1, 0, 16}, {0, 2, 32, 48}}, "differ"},
    {"repeated_block_after_a_cut_read", 64, 4,
     {{0, 1, 0, 128}, {0, 2, 0, 128}, {0, 3, 128, 256}}, "before the end"},
    {"number_skipped", 16, 2, {{0, 1, 0, 16}, {0, 3, 16, 32}}, "message 3 where 2"},
    {"number_repeated", 16, 2, {{0, 1, 0, 16}, {0, 1, 16, 32}}, "message 1 where 2"},
    {"two_stations_with_cut_reads", 64, 4,
     {{0, 1, 0, 128}, {1, 1, 0, 64}, {0, 2, 128, 256}, {1, 2, 64, 256}},
     ""},
    {"stream_cut_short", 16, 3, {{0, 1, 0, 16}, {0, 2, 16, 32}}, "ends after 32 of 48"},
    {"station_never_read", 16, 1, {{1, 1, 0, 16}}, "station 0: nothing read"},
};

INSTANTIATE_TEST_SUITE_P(Reads, StreamCheckTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// Reads that a fault put in the wrong place, made by hand because their
// text is not any station's stream at the claimed place.
TEST(StreamCheckFaultTest, BlockOfAnotherStationIsFound) {
  const StreamLayout layout(2, 4, 64);
  for (bool after_cut_read : {false, true}) {
    StreamCheck check(layout, kDriverMax);
    if (after_cut_read) {
      check.Read(0, Present(layout, {0, 1, 0, 128}).c_str());
    } else {
      check.Read(0, Present(layout, {0, 1, 0, 64}).c_str());
    }
    // Station 1's bytes 128..192 arrive as station 0's next read.
    std::string stray = Present(layout, {1, 2, 128, 192});
    check.Read(0, stray.c_str());
    EXPECT_FALSE(check.ok()) << "after a cut read: " << after_cut_read;
  }
}

TEST(StreamCheckFaultTest, ChangedByteIsFound) {
  const StreamLayout layout(1, 2, 64);
  StreamCheck check(layout, kDriverMax);
  std::string value = Present(layout, {0, 1, 0, 64});
  value[20] = value[20] == 'A' ? 'B' : 'A';
  check.Read(0, value.c_str());
  EXPECT_FALSE(check.ok());
  EXPECT_NE(check.first_error().find("differ"), std::string::npos);
}

TEST(StreamCheckFaultTest, ShortReadWithoutACellAfterACutReadIsCounted) {
  // 64 KiB reads can split a message anywhere; a tail too short to show a
  // cell cannot be placed, and is counted rather than failed.
  const StreamLayout layout(1, 4, 64);
  StreamCheck check(layout, kDriverMax);
  check.Read(0, Present(layout, {0, 1, 0, 250}).c_str());
  check.Read(0, Present(layout, {0, 2, 250, 256}).c_str());
  check.Finish();
  EXPECT_TRUE(check.ok()) << check.first_error();
  EXPECT_EQ(check.unplaced(), 1u);
  EXPECT_EQ(check.exact_ends(), 0);
}

TEST(StreamLayoutTest, CellsNameStationAndPlace) {
  const StreamLayout layout(0x2711, 2, 32);
  char bytes[40];
  layout.Render(0x2710, 8, 32, bytes);
  EXPECT_EQ(std::string(bytes, 32), "000000> <2710:00000001> <2710:00");
}

// With lines every message ends with LF, and each read is one message
// without it.
TEST(StreamLinesTest, EveryReadIsOneMessageWithoutItsLineEnd) {
  const StreamLayout layout(2, 3, 32, true);
  std::string stream(static_cast<size_t>(layout.station_bytes()), '\0');
  layout.Render(1, 0, stream.size(), &stream[0]);
  EXPECT_EQ('\n', stream[31]);
  EXPECT_EQ('\n', stream[95]);
  EXPECT_EQ(' ', stream[15]);
  EXPECT_EQ(layout.total_bytes() - 6, layout.delivered_bytes());

  const auto line = [&](int station, long long number) {
    std::string bytes(31, '\0');
    layout.Render(station, static_cast<uint64_t>(number - 1) * 32, 31,
                  &bytes[0]);
    char value[88];
    snprintf(value, sizeof value, "%04llX|%s", number, bytes.c_str());
    return std::string(value);
  };
  StreamCheck good(layout, kDriverMax);
  for (int station = 0; station < 2; ++station) {
    for (long long n = 1; n <= 3; ++n) good.Read(station, line(station, n).c_str());
  }
  good.Finish();
  EXPECT_TRUE(good.ok()) << good.first_error();
  EXPECT_EQ(2, good.exact_ends());

  StreamCheck joined(layout, kDriverMax);
  std::string two(64, '\0');
  layout.Render(0, 0, 64, &two[0]);
  joined.Read(0, ("0001|" + two).c_str());
  EXPECT_FALSE(joined.ok());

  StreamCheck short_stream(layout, kDriverMax);
  short_stream.Read(0, line(0, 1).c_str());
  short_stream.Read(1, line(1, 1).c_str());
  short_stream.Finish();
  EXPECT_FALSE(short_stream.ok());
}

}  // namespace
}  // namespace tcpmsg_bench
