// The trace writer on its own, built with its limits: the exact file,
// rotation, the count of the lines it had to drop, against real files and
// FIFOs, and a writer that ends by itself or is abandoned inside a write
// that does not return (a stand-in file).

#include "link/trace_writer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/module_pin.h"
#include "tests/link/standin_trace_file.h"
#include "tests/link/trace_test_util.h"

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace tcpmsg {
namespace test {
namespace {

using link::TraceWriter;
using link::TraceWriterOptions;
using Clock = std::chrono::steady_clock;

// Generous: the writer's own bound is 200 ms, but sanitizers and emulators
// are slow.
constexpr auto kAtOnce = std::chrono::milliseconds(900);
constexpr auto kPatience = std::chrono::seconds(20);

TraceWriterOptions OptionsFor(const std::string& path) {
  TraceWriterOptions options;
  options.path = path;
  return options;
}

TEST(TraceWriterTest, FileIsExactLineForLineWhenNothingIsDropped) {
  TracePath file;
  WriteFile(file.path(), "earlier\n");
  std::string expected = "earlier\n";
  {
    TraceWriter writer(OptionsFor(file.path()));
    struct Case {
      std::string line;
      std::string written;
    };
    const Case cases[] = {
        {"[ID: 1A2B] NEW STATION 10.0.0.7:4001",
         "[ID: 1A2B] NEW STATION 10.0.0.7:4001"},
        {"two\nlines", "two\\nlines"},
        {"tab\there\r\n", "tab\\x09here\\x0D\\n"},
        {"\x01\x1f\x7f", "\\x01\\x1F\\x7F"},
        {"back\\slash \xc3\xb1 \x80", "back\\slash \xc3\xb1 \x80"},
        {"", ""},
        {std::string(2999, 'y') + "\x02", std::string(2999, 'y') + "\\x02"},
    };
    for (const Case& c : cases) {
      ASSERT_TRUE(writer.Enqueue(c.line.c_str()));
      expected += c.written + "\n";
    }
    // Stopped and started again between lines: nothing lost, order kept.
    writer.Stop();
    for (int i = 0; i < 5000; ++i) {
      const std::string line = "[ID: 1A2B] line " + std::to_string(i) + " " +
                               std::string(static_cast<size_t>(i % 97), 'x');
      ASSERT_TRUE(writer.Enqueue(line.c_str()));
      expected += line + "\n";
      if (i == 2500) writer.Stop();
    }
  }  // the destructor stops the writer, which writes what is queued
  ExpectTraceFiles(file, expected, nullptr);
}

// --- Rotation --------------------------------------------------------------

struct RotationCase {
  const char* name;
  uint64_t limit;
  const char* existing;         // the file before; null: none
  const char* existing_backup;  // "<name>.1" before; null: none
  std::vector<std::string> lines;
  const char* file;    // the file after
  const char* backup;  // "<name>.1" after; null: none
};

void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class TraceRotationTest : public ::testing::TestWithParam<RotationCase> {};

TEST_P(TraceRotationTest, MovesTheFileAsideAtTheLimit) {
  const RotationCase& c = GetParam();
  TracePath file;
  if (c.existing != nullptr) WriteFile(file.path(), c.existing);
  if (c.existing_backup != nullptr) WriteFile(file.backup(), c.existing_backup);
  TraceWriterOptions options = OptionsFor(file.path());
  options.max_file_bytes = c.limit;
  TraceWriter writer(options);
  for (const std::string& line : c.lines) {
    ASSERT_TRUE(writer.Enqueue(line.c_str()));
  }
  writer.Stop();

  ExpectTraceFiles(file, c.file, c.backup);
}

const RotationCase kRotationCases[] = {
    {"FillsUpToTheLimitExactly", 10, nullptr, nullptr, {"abcd", "efgh"},
     "abcd\nefgh\n", nullptr},
    {"MovesAsideBeyondTheLimit", 10, nullptr, nullptr, {"abcd", "efgh", "i"},
     "i\n", "abcd\nefgh\n"},
    {"ReplacesAnOlderBackup", 10, nullptr, "older\n", {"abcd", "efgh", "i"},
     "i\n", "abcd\nefgh\n"},
    {"KeepsOnlyTheLatestBackup", 6, nullptr, nullptr,
     {"a1", "a2", "a3", "a4", "a5", "a6", "a7"}, "a7\n", "a5\na6\n"},
    {"AppendsBelowTheLimit", 10, "abc\n", nullptr, {"de"}, "abc\nde\n",
     nullptr},
    {"ExistingFileAtTheLimitMovesFirst", 10, "0123456789", nullptr, {"new"},
     "new\n", "0123456789"},
    {"LongLineGoesAloneIntoAFreshFile", 4, "ab\n", nullptr,
     {"abcdefgh", "cd"}, "cd\n", "abcdefgh\n"},
    {"ZeroMeansNoLimit", 0, "0123456789", nullptr, {"abcd", "efgh"},
     "0123456789abcd\nefgh\n", nullptr},
};

INSTANTIATE_TEST_SUITE_P(
    Limits, TraceRotationTest, ::testing::ValuesIn(kRotationCases),
    [](const ::testing::TestParamInfo<RotationCase>& info) {
      return std::string(info.param.name);
    });

// --- The writer thread's life ------------------------------------------------

// Waits until no pinned thread runs (a writer that has ended may still be
// leaving); false after kPatience.
bool NoWriterRunsSoon() {
  const Clock::time_point give_up = Clock::now() + kPatience;
  while (link::PinnedThreadsRunning() != 0 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return link::PinnedThreadsRunning() == 0;
}

class TraceWriterIdleTest
    : public ::testing::TestWithParam<std::chrono::milliseconds> {};

// Whatever its idle time, a writer ends by itself once it has written what
// was queued; a Stop then, or one that finds it idle, waits on no timer.
TEST_P(TraceWriterIdleTest, EndsByItselfAndStopWaitsOnNoTimer) {
  ASSERT_TRUE(NoWriterRunsSoon());
  StandInTraceFiles files;
  TraceWriterOptions options = OptionsFor("stand-in");
  options.open_file = files.Opener();
  options.idle_end = GetParam();
  TraceWriter writer(options);
  files.Hold();
  ASSERT_TRUE(writer.Enqueue("one"));
  ASSERT_TRUE(files.WaitForBlockedWrite());
  ASSERT_TRUE(writer.Enqueue("two"));
  EXPECT_EQ(1, link::PinnedThreadsRunning());
  files.Release();
  EXPECT_TRUE(files.WaitForClosed(1));  // ended by itself, file closed

  // A Stop that waited on a timer would not return for an hour.
  const Clock::time_point start = Clock::now();
  writer.Stop(Clock::now() + std::chrono::hours(1));
  EXPECT_LT(Clock::now() - start, kAtOnce);
  EXPECT_EQ("one\ntwo\n", files.written());
  EXPECT_TRUE(NoWriterRunsSoon());

  ASSERT_TRUE(writer.Enqueue("three"));  // a new writer
  EXPECT_TRUE(files.WaitForClosed(2));   // ended by itself, file closed
  EXPECT_TRUE(NoWriterRunsSoon());
  writer.Stop(Clock::now() + std::chrono::hours(1));
  EXPECT_EQ("one\ntwo\nthree\n", files.written());
  EXPECT_EQ(2, files.opened());
}

INSTANTIATE_TEST_SUITE_P(
    IdleTimes, TraceWriterIdleTest,
    ::testing::Values(std::chrono::milliseconds(0),
                      std::chrono::milliseconds(50)),
    [](const ::testing::TestParamInfo<std::chrono::milliseconds>& info) {
      return "Idle" + std::to_string(info.param.count()) + "ms";
    });

// A writer still inside a write when Stop's time is up is left to end by
// itself: its queued lines count as dropped, and until its write returns no
// writer opens the file and every line is dropped. The first line written
// after it has ended reports them all.
TEST(TraceWriterTest, AbandonedWriterKeepsOthersOffTheFileUntilItsWriteReturns) {
  StandInTraceFiles files;
  TraceWriterOptions options = OptionsFor("stand-in");
  options.open_file = files.Opener();
  TraceWriter writer(options);
  files.Hold();
  ASSERT_TRUE(writer.Enqueue("written once released"));
  ASSERT_TRUE(files.WaitForBlockedWrite());
  ASSERT_TRUE(writer.Enqueue("queued 1"));
  ASSERT_TRUE(writer.Enqueue("queued 2"));

  const Clock::time_point start = Clock::now();
  writer.Stop(Clock::now() + std::chrono::milliseconds(200));
  EXPECT_LT(Clock::now() - start, kAtOnce);  // bounded; the write is not

  EXPECT_FALSE(writer.Enqueue("while blocked"));
  EXPECT_TRUE(writer.gate()->blocked.load());
  EXPECT_EQ(1, files.opened());
  EXPECT_EQ(1, link::PinnedThreadsRunning());  // the abandoned writer

  files.Release();
  ASSERT_TRUE(NoWriterRunsSoon());
  EXPECT_FALSE(writer.gate()->blocked.load());
  ASSERT_TRUE(writer.Enqueue("after"));
  writer.Stop();
  EXPECT_EQ(
      "written once released\n"
      "vexlink trace: 3 lines dropped\n"
      "after\n",
      files.written());
  EXPECT_EQ(2, files.opened());
}

// A later writer of the same file (the default sink restored after a sink
// was set) waits for the abandoned one through the gate they share.
TEST(TraceWriterTest, GateKeepsALaterWriterOfTheFileOffUntilTheWriteReturns) {
  StandInTraceFiles files;
  TraceWriterOptions options = OptionsFor("stand-in");
  options.open_file = files.Opener();
  auto first = std::make_unique<TraceWriter>(options);
  files.Hold();
  ASSERT_TRUE(first->Enqueue("one"));
  ASSERT_TRUE(files.WaitForBlockedWrite());
  ASSERT_TRUE(first->Enqueue("lost"));
  options.gate = first->gate();
  first.reset();  // stops it, and abandons it

  TraceWriter second(options);
  EXPECT_FALSE(second.Enqueue("while blocked"));
  EXPECT_EQ(1, files.opened());
  files.Release();
  ASSERT_TRUE(NoWriterRunsSoon());
  ASSERT_TRUE(second.Enqueue("two"));
  second.Stop();
  EXPECT_EQ("one\nvexlink trace: 2 lines dropped\ntwo\n", files.written());
}

#if !defined(_WIN32)

// --- FIFOs: a missing reader, a reader that stops reading -----------------

std::string Report(uint64_t lines) {
  return "vexlink trace: " + std::to_string(lines) + " lines dropped\n";
}

struct MissingReaderCase {
  const char* name;
  std::chrono::milliseconds reopen_interval;
  const char* written;  // once a reader has come
};

void PrintTo(const MissingReaderCase& c, std::ostream* os) { *os << c.name; }

class TraceFifoWithoutReaderTest
    : public ::testing::TestWithParam<MissingReaderCase> {};

TEST_P(TraceFifoWithoutReaderTest, DropsAndCountsUntilTheOpenIsTriedAgain) {
  const MissingReaderCase& c = GetParam();
  TracePath fifo;
  ASSERT_TRUE(MakeFifo(fifo.path()));
  TraceWriterOptions options = OptionsFor(fifo.path());
  options.reopen_interval = c.reopen_interval;
  TraceWriter writer(options);

  const Clock::time_point start = Clock::now();
  for (const char* line : {"one", "two", "three"}) {
    EXPECT_TRUE(writer.Enqueue(line));
  }
  writer.Stop();  // the writer found no reader: all three dropped
  EXPECT_LT(Clock::now() - start, kAtOnce);

  FifoReader reader(fifo.path());
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(writer.Enqueue("after"));
  writer.Stop();
  reader.Release();
  EXPECT_EQ(c.written, reader.ReadToEnd());
}

const MissingReaderCase kMissingReaderCases[] = {
    {"TriedAgainOnceTheIntervalIsOver", std::chrono::milliseconds(0),
     "vexlink trace: 3 lines dropped\nafter\n"},
    {"NotTriedAgainWithinTheInterval", std::chrono::hours(1), ""},
};

INSTANTIATE_TEST_SUITE_P(
    Reopen, TraceFifoWithoutReaderTest, ::testing::ValuesIn(kMissingReaderCases),
    [](const ::testing::TestParamInfo<MissingReaderCase>& info) {
      return std::string(info.param.name);
    });

// A FIFO whose buffer the test has filled and whose reader reads nothing
// until CatchUp: a writer that writes to it waits.
class StalledFifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeFifo(fifo_.path()));
    reader_ = std::make_unique<FifoReader>(fifo_.path());
    ASSERT_TRUE(reader_->ok());
    filled_ = reader_->Fill();
  }

  // The reader reads while meanwhile runs, then writer stops; returns what
  // the writer wrote.
  template <typename Meanwhile>
  std::string CatchUp(TraceWriter* writer, Meanwhile meanwhile) {
    std::string out;
    std::thread drain([&] { out = reader_->ReadToEnd(); });
    meanwhile();
    writer->Stop();
    reader_->Release();
    drain.join();
    EXPECT_EQ(std::string(filled_, 'F'), out.substr(0, filled_));
    return out.size() < filled_ ? std::string() : out.substr(filled_);
  }

  TracePath fifo_;
  std::unique_ptr<FifoReader> reader_;
  size_t filled_ = 0;
};

// The queue fills and refuses lines. Once the reader catches up, the next
// line written is the count of the refused ones, exactly where they were
// refused.
TEST_F(StalledFifoTest, RefusedLinesAreCountedWhereTheyWereRefused) {
  TraceWriterOptions options = OptionsFor(fifo_.path());
  options.max_queued_bytes = 1024;
  TraceWriter writer(options);
  std::string accepted;
  uint64_t refused = 0;
  for (int i = 0; refused < 20; ++i) {
    ASSERT_LT(i, 100000) << "the queue never filled";
    const std::string line = "line " + std::to_string(i);
    if (writer.Enqueue(line.c_str())) {
      accepted += line + "\n";
    } else {
      ++refused;
    }
  }

  const std::string text = CatchUp(&writer, [&] {
    // Refused too until the writer has caught up with the reader.
    const Clock::time_point give_up = Clock::now() + kPatience;
    bool after = false;
    while (!(after = writer.Enqueue("after")) && Clock::now() < give_up) {
      ++refused;
      std::this_thread::yield();
    }
    EXPECT_TRUE(after);
  });
  EXPECT_EQ(accepted + Report(refused) + "after\n", text);
}

// Stop keeps its bound while the reader reads nothing. The lines the writer
// was writing are lost and counted; the rest stay queued for the writer
// that the next line starts.
TEST_F(StalledFifoTest, StopKeepsItsBoundWhenTheReaderStopsReading) {
  TraceWriter writer(OptionsFor(fifo_.path()));
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    lines.push_back("line " + std::to_string(i));
    ASSERT_TRUE(writer.Enqueue(lines.back().c_str()));
  }

  const Clock::time_point start = Clock::now();
  writer.Stop();
  EXPECT_LT(Clock::now() - start, kAtOnce);

  const std::string text =
      CatchUp(&writer, [&] { EXPECT_TRUE(writer.Enqueue("after")); });
  // The writer may have taken any number of lines (none, if it started
  // late) before Stop's deadline.
  unsigned long long lost = 0;
  if (text.rfind("vexlink trace: ", 0) == 0) {
    ASSERT_EQ(1, std::sscanf(text.c_str(), "vexlink trace: %llu", &lost));
    ASSERT_GE(lost, 1u);
  }
  ASSERT_LE(lost, lines.size());
  std::string expected = lost > 0 ? Report(lost) : "";
  for (size_t i = static_cast<size_t>(lost); i < lines.size(); ++i) {
    expected += lines[i] + "\n";
  }
  EXPECT_EQ(expected + "after\n", text);
}

#endif  // !_WIN32

}  // namespace
}  // namespace test
}  // namespace tcpmsg
