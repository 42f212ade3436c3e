/*
 * Feeds hand-made streams to FloodCheck and TimedCheck and compares their reports with tables of
 * expected results. A flood read passes its texts to the check first and its presentation after
 * them, with the bytes rebuilt from their stream offsets. A timed case passes texts with a station
 * and a read time, then calls Finish before looking at the outcome. In both tables an empty error
 * string selects the passing branch; otherwise the string must occur in the first fault.
 */
#include "bench/flow/flow_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace tcpmsg_bench {
namespace {

// A four-digit number and its bar take 5 of these, so at most 75 characters of the stream show.
constexpr size_t kDriverMax = 80;

std::string FloodBytes(uint64_t start, uint64_t end) {
  std::string bytes;
  for (uint64_t i = start; i < end; ++i) bytes += FloodByte(i);
  return bytes;
}

// One read of the flooder as the driver does it: the block [start, end) of
// the stream given back as `texts` texts, then its presentation with a
// message number, showing the stream from shown_from (the block's start
// unless set), cut to kDriverMax characters.
struct FloodRead {
  uint64_t start;
  uint64_t end;
  long long number;
  // Above 1 the block is split between texts; 0 presents a message for which no text was handed
  // over.
  int texts = 1;
  int corrupt_at = -1;  // a byte of the block changed, by its index
  long long shown_from = -1;
};

// error must not be null, since the test reads its first character to choose the branch.
struct FloodCase {
  const char* name;
  std::vector<FloodRead> reads;
  uint64_t bytes;  // checked when the check passes
  // Empty: the check passes. Otherwise a part of its first fault.
  const char* error;
};

// GoogleTest prints the parameter of a failing case through this operator instead of dumping its
// raw bytes.
std::ostream& operator<<(std::ostream& out, const FloodCase& c) {
  return out << c.name;
}

class FloodCheckTest : public testing::TestWithParam<FloodCase> {};

TEST_P(FloodCheckTest, FindsEveryFault) {
  const FloodCase& c = GetParam();
  FloodCheck check;
  for (const FloodRead& read : c.reads) {
    std::string block = FloodBytes(read.start, read.end);
    // Flipping the lowest bit guarantees a different byte. The presentation is built from fresh
    // bytes below, so the fault can show only in the text.
    if (read.corrupt_at >= 0) block[static_cast<size_t>(read.corrupt_at)] ^= 1;
    // The guard avoids dividing by zero when a read has no text; the loop then runs zero times.
    const size_t part =
        read.texts > 0 ? block.size() / static_cast<size_t>(read.texts) : 0;
    for (int t = 0; t < read.texts; ++t) {
      const size_t from = part * static_cast<size_t>(t);
      // The last text takes the remainder, so no byte is dropped when the division is uneven: 11
      // bytes in 3 texts would go as 3, 3 and 5.
      const size_t length = t + 1 == read.texts ? block.size() - from : part;
      check.Text(reinterpret_cast<const unsigned char*>(block.data() + from),
                 length);
    }
    const uint64_t shown_from = read.shown_from >= 0
                                    ? static_cast<uint64_t>(read.shown_from)
                                    : read.start;
    const std::string shown = FloodBytes(shown_from, shown_from + block.size());
    char presentation[kDriverMax + 8];
    // The size includes the terminator, so longer output is cut to 80 characters: the 69999-byte
    // block of message 2 shows as "0002|" and its first 75 bytes.
    std::snprintf(presentation, kDriverMax + 1, "%04llX|%s", read.number,
                  shown.c_str());
    check.Presentation(presentation, kDriverMax);
  }
  if (c.error[0] == '\0') {
    EXPECT_TRUE(check.faults().ok()) << check.faults().first();
    EXPECT_EQ(check.bytes(), c.bytes);
  } else {
    // A fatal assertion, so the text of the first fault is searched only when there is one.
    ASSERT_FALSE(check.faults().ok());
    EXPECT_NE(check.faults().first().find(c.error), std::string::npos)
        << check.faults().first();
  }
}

// The fault cases differ from a good stream in one respect. LostByte leaves out offset 10 between
// its two reads; the corrupt byte 150 lies past the 75 characters shown, so only the whole text
// can reveal it; the last case reads from offset 10 but shows the stream from 500. Their byte
// count of 0 is not checked.
INSTANTIATE_TEST_SUITE_P(
    Reads, FloodCheckTest,
    testing::Values(
        FloodCase{"OneByteEach", {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}}, 3, ""},
        FloodCase{"JoinedBlockLongerThanShown",
                  {{0, 1, 1}, {1, 70000, 2}, {70000, 70001, 3}},
                  70001,
                  ""},
        FloodCase{"LostByte",
                  {{0, 10, 1}, {11, 110, 2}},
                  0,
                  "of the stream is wrong"},
        FloodCase{"RepeatedBlock",
                  {{0, 100, 1}, {0, 100, 2}},
                  0,
                  "of the stream is wrong"},
        FloodCase{"CorruptByteBeyondWhatIsShown",
                  {{0, 200, 1, 1, 150}},
                  0,
                  "byte 150 of the stream"},
        FloodCase{"NumberSkipped",
                  {{0, 1, 1}, {1, 2, 3}},
                  0,
                  "number 3 where 2 was due"},
        FloodCase{
            "TwoTextsInOneRead", {{0, 10, 1, 2}}, 0, "handed over 2 texts"},
        FloodCase{"ReadWithoutText", {{0, 10, 1, 0}}, 0, "handed over 0 texts"},
        FloodCase{"PresentationOfAnotherText",
                  {{0, 10, 1}, {10, 200, 2, 1, -1, 500}},
                  0,
                  "shows a text other than the one read"}),
    [](const testing::TestParamInfo<FloodCase>& info) {
      return std::string(info.param.name);
    });

// The 14 characters presented are far below the limit of 80, so the missing tenth character cannot
// be put down to the cut.
TEST(FloodCheckTest, ShownLengthMustMatchTheText) {
  FloodCheck check;
  const std::string block = FloodBytes(0, 10);
  check.Text(reinterpret_cast<const unsigned char*>(block.data()),
             block.size());
  const std::string presentation = "0001|" + block.substr(0, 9);
  check.Presentation(presentation.c_str(), kDriverMax);
  ASSERT_FALSE(check.faults().ok());
  EXPECT_NE(check.faults().first().find("shows 9 characters of a text of 10"),
            std::string::npos)
      << check.faults().first();
}

// The free tap measures a text up to its first zero byte, so a zero in the stream would shorten
// it. The accepted range is 0x21 to 0x7E, and exactly 64 different values must turn up.
TEST(FloodByteTest, PrintableNeverZeroAndVaried) {
  int counts[256] = {};
  for (uint64_t i = 0; i < 64 * 1024; ++i) {
    const unsigned char b = static_cast<unsigned char>(FloodByte(i));
    ASSERT_TRUE(b > ' ' && b < 0x7F) << "offset " << i;
    ++counts[b];
  }
  int used = 0;
  for (int n : counts) used += n > 0 ? 1 : 0;
  EXPECT_EQ(used, 64);
}

// The length is passed explicitly, so the message needs no terminator and is kept whole whatever
// bytes it holds.
std::string Timed(int station, uint32_t sequence, uint64_t sent_ns) {
  char message[kTimedBytes];
  FormatTimed(station, sequence, sent_ns, message);
  return std::string(message, kTimedBytes);
}

// A text the host read from a station at a time.
struct TimedText {
  int station;
  std::string text;
  uint64_t read_ns;
};

struct TimedCase {
  const char* name;
  std::vector<TimedText> texts;
  std::vector<uint64_t> latencies_ns;  // checked when the check passes
  const char* error;
};

std::ostream& operator<<(std::ostream& out, const TimedCase& c) {
  return out << c.name;
}

class TimedCheckTest : public testing::TestWithParam<TimedCase> {};

TEST_P(TimedCheckTest, FindsEveryFault) {
  const TimedCase& c = GetParam();
  TimedCheck check(3);
  for (const TimedText& t : c.texts) {
    check.Text(t.station, reinterpret_cast<const unsigned char*>(t.text.data()),
               t.text.size(), t.read_ns);
  }
  // A stream that stops inside a message can be told from one still arriving only once no more
  // texts will come, so this must follow the last one.
  check.Finish();
  if (c.error[0] == '\0') {
    EXPECT_TRUE(check.faults().ok()) << check.faults().first();
    EXPECT_EQ(check.latencies_ns(), c.latencies_ns);
    EXPECT_EQ(check.messages(), c.latencies_ns.size());
  } else {
    ASSERT_FALSE(check.faults().ok());
    EXPECT_NE(check.faults().first().find(c.error), std::string::npos)
        << check.faults().first();
  }
}

// Consecutive messages of station 1, shared so that the cases can join them or cut them at a
// chosen byte.
const std::string kFirst = Timed(1, 0, 1000);
const std::string kSecond = Timed(1, 1, 2000);

// A latency is the read time less the sent time, as in 1500 - 1000 = 500. A split message counts
// from the read that completes it: the second one, sent at 2000 and finished at 4000, gives 2000.
// A read clock behind the sent time gives 0, not a wrapped unsigned difference.
INSTANTIATE_TEST_SUITE_P(
    Texts, TimedCheckTest,
    testing::Values(
        TimedCase{"OneMessageEach",
                  {{1, kFirst, 1500},
                   {2, Timed(2, 0, 1200), 1600},
                   {1, kSecond, 2600}},
                  {500, 400, 600},
                  ""},
        TimedCase{
            "JoinedMessages", {{1, kFirst + kSecond, 3000}}, {2000, 1000}, ""},
        TimedCase{"MessageSplitBetweenReads",
                  {{1, kFirst + kSecond.substr(0, 7), 2500},
                   {1, kSecond.substr(7), 4000}},
                  {1500, 2000},
                  ""},
        TimedCase{"SentAfterTheReadClock", {{1, kFirst, 900}}, {0}, ""},
        TimedCase{"MessageMissing",
                  {{1, kFirst + Timed(1, 2, 3000), 4000}},
                  {},
                  "message 2 where 1 was due"},
        TimedCase{"AnotherStationsMessage",
                  {{1, Timed(2, 0, 1000), 2000}},
                  {},
                  "a message of station 2"},
        TimedCase{"NotATimedMessage",
                  {{1, std::string(kTimedBytes, 'x'), 2000}},
                  {},
                  "not a timed message"},
        TimedCase{"EndsInsideAMessage",
                  {{1, kFirst.substr(0, 10), 2000}},
                  {},
                  "ends with 10 bytes"}),
    [](const testing::TestParamInfo<TimedCase>& info) {
      return std::string(info.param.name);
    });

TEST(TimedCheckTest, SettledLatenciesAreThoseSentFromThenOn) {
  TimedCheck check(2);
  // The bound is inclusive: the message sent at exactly 1500 counts as settled with 3000 - 1500 =
  // 1500, while the one sent at 1000 is left out.
  check.set_settled_from(1500);
  const std::string texts =
      Timed(1, 0, 1000) + Timed(1, 1, 1500) + Timed(1, 2, 2000);
  check.Text(1, reinterpret_cast<const unsigned char*>(texts.data()),
             texts.size(), 3000);
  EXPECT_EQ(check.latencies_ns(), (std::vector<uint64_t>{2000, 1500, 1000}));
  EXPECT_EQ(check.settled_latencies_ns(), (std::vector<uint64_t>{1500, 1000}));
}

}  // namespace
}  // namespace tcpmsg_bench
