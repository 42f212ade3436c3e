/*
 * Checks ExpandCounter and the counter, cycle and line sources through the calls Next and Error.
 * The tests build a source from known input, empty it with Drain or by calling Next directly, and
 * compare the messages in order. A line source's reader runs on another thread, so its results are
 * waited for with a time limit. A broken source is told from a slow one by Error, because Next
 * answers kNotYet for both.
 */
#include "tools/station/message_source.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tcpmsg_tools {
namespace {

using Fetch = MessageSource::Fetch;

// Everything a source gives until it ends; a line source's reader runs on
// its own thread, so kNotYet is waited out (bounded).
std::vector<std::string> Drain(MessageSource* source, size_t limit = 100) {
  std::vector<std::string> messages;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string message;
  while (messages.size() < limit &&
         std::chrono::steady_clock::now() < until) {
    // Asked before Next, because a source with an error need not reach kEnd: without this the loop
    // would sleep until the deadline. Messages still queued when the error shows are left behind.
    if (!source->Error().empty()) return messages;
    const Fetch fetch = source->Next(&message);
    if (fetch == Fetch::kEnd) return messages;
    if (fetch == Fetch::kMessage) {
      messages.push_back(message);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Reached at the deadline and also when limit messages have come, even if the next call would
  // have given kEnd, so limit must be above the expected count. The failure is not fatal, and the
  // caller still gets the messages to compare.
  ADD_FAILURE() << "the source did not end";
  return messages;
}

struct ExpandCase {
  std::string format;
  uint64_t n;
  std::string expected;
};

void PrintTo(const ExpandCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.format) << " with n = " << c.n;
}

class ExpandCounterTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandCounterTest, ReplacesEveryPlaceholderAndNothingElse) {
  EXPECT_EQ(ExpandCounter(GetParam().format, GetParam().n),
            GetParam().expected);
}

// The inner placeholder of {{n}} is replaced and the outer braces stay, giving {2}; an unclosed {n
// is copied as it is. The last value is the largest uint64_t, which a signed or narrower
// conversion would get wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandCounterTest,
    ::testing::Values(ExpandCase{"{n}", 7, "7"},
                      ExpandCase{"LEVEL {n} %", 42, "LEVEL 42 %"},
                      ExpandCase{"{n}-{n}", 3, "3-3"},
                      ExpandCase{"{n}{n}", 10, "1010"},
                      ExpandCase{"no counter", 5, "no counter"},
                      // printf conversions are plain text here.
                      ExpandCase{"%s %d %n {n}", 1, "%s %d %n 1"},
                      ExpandCase{"{n", 1, "{n"},
                      ExpandCase{"{{n}}", 2, "{2}"},
                      ExpandCase{"{n}", 18446744073709551615ull,
                                 "18446744073709551615"}),
    [](const ::testing::TestParamInfo<ExpandCase>& info) {
      // Case names must be unique within a suite: the format {n} occurs twice, so the number is
      // added to tell the cases apart.
      return ::tcpmsg::test::CaseName(info.param.format) + "_n" + std::to_string(info.param.n);
    });

TEST(CounterSourceTest, CountsFromOneAndEnds) {
  auto source = NewCounterSource("m{n}", 3);
  EXPECT_EQ(Drain(source.get()), (std::vector<std::string>{"m1", "m2", "m3"}));
  std::string message;
  EXPECT_EQ(source->Next(&message), Fetch::kEnd);
}

TEST(CounterSourceTest, ZeroCountNeverEnds) {
  // A count of 0 means no limit, not no messages.
  auto source = NewCounterSource("m{n}", 0);
  std::string message;
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_EQ(source->Next(&message), Fetch::kMessage);
  }
  EXPECT_EQ(message, "m1000");
}

TEST(CycleSourceTest, GoesRoundTheTexts) {
  // The 5 counts messages, not rounds, so the source ends in the middle of its third round.
  auto source = NewCycleSource({"A", "B"}, 5);
  EXPECT_EQ(Drain(source.get()),
            (std::vector<std::string>{"A", "B", "A", "B", "A"}));
}

TEST(CycleSourceTest, DemoTextsAreNonEmptyAndEndless) {
  const std::vector<std::string> texts = DemoTexts();
  ASSERT_GE(texts.size(), 3u);
  for (const std::string& text : texts) EXPECT_FALSE(text.empty());
  auto source = NewCycleSource(texts, 0);
  std::string message;
  for (size_t i = 0; i < texts.size() * 3; ++i) {
    ASSERT_EQ(source->Next(&message), Fetch::kMessage);
    EXPECT_EQ(message, texts[i % texts.size()]);
  }
}

TEST(LineSourceTest, OneMessagePerNonEmptyLineWithoutLineEnd) {
  auto in = std::make_unique<std::istringstream>(
      "PUMP ON\r\n\nLEVEL 42 %\n\r\n  padded  \nlast without end");
  auto source = NewLineSource(std::move(in), "lines");
  EXPECT_EQ(Drain(source.get()),
            (std::vector<std::string>{"PUMP ON", "LEVEL 42 %", "  padded  ",
                                      "last without end"}));
}

TEST(LineSourceTest, KeepsOrderPastItsBuffer) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
  auto source = NewLineSource(std::make_unique<std::istringstream>(text),
                              "lines");
  const std::vector<std::string> lines = Drain(source.get(), 5000);
  ASSERT_EQ(lines.size(), 3000u);
  for (int i = 0; i < 3000; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i));
}

// /dev/zero as a stream: endless, no line end, and it counts what is read
// into a counter that outlives it (the source's reader owns the stream).
class EndlessBuffer : public std::streambuf {
 public:
  explicit EndlessBuffer(std::shared_ptr<std::atomic<size_t>> taken)
      : taken_(std::move(taken)) {}

 protected:
  // Called by the stream when its chunk is used up. Hands out the same zero bytes again and never
  // returns eof.
  int_type underflow() override {
    setg(chunk_, chunk_, chunk_ + sizeof chunk_);
    // Counts a whole chunk when it is handed out, so the total can run ahead of what the reader
    // used by up to one chunk.
    taken_->fetch_add(sizeof chunk_);
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  // Atomic because the reader's thread adds while the test's thread loads.
  std::shared_ptr<std::atomic<size_t>> taken_;
  char chunk_[4096] = {};
};

// The buffer is a base, so it is built before the stream that reads it.
struct EndlessStream : private EndlessBuffer, std::istream {
  explicit EndlessStream(std::shared_ptr<std::atomic<size_t>> taken)
      : EndlessBuffer(std::move(taken)),
        std::istream(static_cast<EndlessBuffer*>(this)) {}
};

// Waits up to 10 seconds for an error and returns it; an empty string means none came, which fails
// the caller's comparison. It does not call Next, so the reader has to meet the limit by itself.
std::string ErrorOnceBroken(MessageSource* source) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    const std::string error = source->Error();
    if (!error.empty()) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::string();
}

TEST(LineSourceTest, EndlessLineIsAnErrorWithoutBeingHeldInMemory) {
  auto taken = std::make_shared<std::atomic<size_t>>(0);
  auto source =
      NewLineSource(std::make_unique<EndlessStream>(taken), "/dev/zero");
  EXPECT_EQ(ErrorOnceBroken(source.get()),
            "/dev/zero: line 1 is longer than 65536 bytes, the longest message");
  // The reader stopped a few bytes past the limit, in the chunk it was in.
  EXPECT_LE(taken->load(), kMaxLineBytes + 4096);
  std::string message;
  // Not kEnd: a broken source looks like a waiting one here, so a caller has to ask Error as well.
  EXPECT_EQ(source->Next(&message), Fetch::kNotYet);
}

struct LengthCase {
  const char* name;
  std::string line_end;
  size_t length;
  bool taken;
};

class LineLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LineLengthTest, LongestLineIsTheLimitWhateverItsEnd) {
  const LengthCase& c = GetParam();
  // A line without an end can only be the last one.
  const bool last = c.line_end.empty();
  const std::string text = "first\n" + std::string(c.length, 'x') +
                           c.line_end + (last ? "" : "after\n");
  auto source = NewLineSource(std::make_unique<std::istringstream>(text),
                              "lines.txt");
  const std::vector<std::string> messages = Drain(source.get());
  if (c.taken) {
    std::vector<std::string> expected = {"first", std::string(c.length, 'x')};
    if (!last) expected.push_back("after");
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(source->Error(), "");
  } else {
    EXPECT_EQ(ErrorOnceBroken(source.get()),
              "lines.txt: line 2 is longer than 65536 bytes, the longest "
              "message");
    // The line "first" was read before the one that broke the source, but Drain may see the error
    // before fetching it, so zero or one message is right.
    EXPECT_LE(messages.size(), 1u);
  }
}

// The limit covers the text without its end: 65536 bytes plus CR LF are 65538 in the stream and
// still pass, while 65537 bytes of text fail with either end or none.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LineLengthTest,
    ::testing::Values(
        LengthCase{"LimitWithNewline", "\n", kMaxLineBytes, true},
        LengthCase{"LimitWithCrLf", "\r\n", kMaxLineBytes, true},
        LengthCase{"LimitAtTheEnd", "", kMaxLineBytes, true},
        LengthCase{"OneOverWithNewline", "\n", kMaxLineBytes + 1, false},
        LengthCase{"OneOverWithCrLf", "\r\n", kMaxLineBytes + 1, false},
        LengthCase{"OneOverAtTheEnd", "", kMaxLineBytes + 1, false}),
    ::tcpmsg::test::NameAfter(&LengthCase::name));

}  // namespace
}  // namespace tcpmsg_tools
