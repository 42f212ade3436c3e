// The trace writer on its own, built with its limits: the exact file,
// rotation, and the count of the lines it had to drop, against real files
// and FIFOs.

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

#if !defined(_WIN32)

// --- FIFOs: a missing reader, a reader that stops reading -----------------

std::string Report(uint64_t lines) {
  return "vexlink trace: " + std::to_string(lines) + " lines dropped\n";
}

// The read end of a FIFO, opened without waiting for a writer, and one
// write end of the test's own that keeps the FIFO from reporting its end
// until Release.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) {
    read_fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (read_fd_ >= 0) {
      hold_fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
  }
  ~FifoReader() {
    Release();
    if (read_fd_ >= 0) ::close(read_fd_);
  }

  bool ok() const { return read_fd_ >= 0 && hold_fd_ >= 0; }

  // Fills the FIFO through the test's own end until it takes no more;
  // returns the bytes written, all 'F'.
  size_t Fill() {
    const std::string block(4096, 'F');
    size_t filled = 0;
    for (const size_t size : {block.size(), size_t{1}}) {
      for (;;) {
        const ssize_t n = ::write(hold_fd_, block.data(), size);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
      }
    }
    return filled;
  }

  // Closes the test's write end: once every writer has closed, ReadToEnd
  // ends.
  void Release() {
    if (hold_fd_ >= 0) ::close(hold_fd_);
    hold_fd_ = -1;
  }

  // Everything until every writer has closed (or kPatience has passed).
  std::string ReadToEnd() {
    std::string out;
    const Clock::time_point give_up = Clock::now() + kPatience;
    char buffer[4096];
    while (Clock::now() < give_up) {
      struct pollfd p = {read_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) < 0 && errno != EINTR) break;
      const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        return out;  // every writer closed
      } else if (errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    ADD_FAILURE() << "the FIFO did not end";
    return out;
  }

 private:
  int read_fd_ = -1;
  int hold_fd_ = -1;
};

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
