#include "tools/host/reporter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tcpmsg_tools {
namespace {

// A scratch file in the temporary folder, removed on close (std::tmpfile
// writes to the drive's root on Windows, which may be refused).
class ScratchFile {
 public:
  ScratchFile() {
    // Tests run as processes of their own, side by side: a random name.
    path_ = (std::filesystem::temp_directory_path() /
             ("tcpmsg-reporter-test-" + std::to_string(std::random_device{}()) +
              ".txt"))
                .string();
    file_ = std::fopen(path_.c_str(), "w+b");
  }
  ~ScratchFile() {
    if (file_ != nullptr) std::fclose(file_);
    std::remove(path_.c_str());
  }
  std::FILE* get() const { return file_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

// A reporter writing to a temporary file, and what it wrote.
class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(file_, nullptr); }

  std::string Written() {
    std::string text;
    std::rewind(file_);
    char buffer[1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
      text.append(buffer, n);
    }
    return text;
  }

  // The text after the time of day that leads every human line.
  static std::string AfterTime(const std::string& line) {
    return line.size() > 14 ? line.substr(14) : line;
  }

  ScratchFile scratch_;
  std::FILE* const file_ = scratch_.get();
};

TEST_F(ReporterTest, HumanStateLinesCarryTheReasonWhenKnown) {
  std::unique_ptr<Reporter> reporter = NewHumanReporter(file_);
  reporter->OnState("plc1", kStatusNotConnected, "refused");
  reporter->OnState("plc1", kStatusNotConnected, "");
  reporter->OnState("plc1", kStatusOk, "");
  reporter->OnWarning("stations a and a:4660 name the same endpoint");
  const std::string written = Written();
  size_t from = 0;
  std::string lines[4];
  for (std::string& line : lines) {
    const size_t end = written.find('\n', from);
    ASSERT_NE(end, std::string::npos) << written;
    line = written.substr(from, end - from);
    from = end + 1;
  }
  EXPECT_EQ(AfterTime(lines[0]), "plc1  not connected (status 10, refused)");
  EXPECT_EQ(AfterTime(lines[1]), "plc1  not connected (status 10)");
  EXPECT_EQ(AfterTime(lines[2]), "plc1  connected");
  EXPECT_EQ(lines[3], "warning: stations a and a:4660 name the same endpoint");
}

TEST_F(ReporterTest, JsonStateHasAReasonOnlyWhenKnown) {
  std::unique_ptr<Reporter> reporter = NewJsonReporter(file_);
  reporter->OnState("plc1", kStatusNotConnected, "timed out");
  reporter->OnState("plc1", kStatusOk, "");
  reporter->OnWarning("w");
  const std::string written = Written();
  EXPECT_NE(written.find(",\"station\":\"plc1\",\"status\":10,\"meaning\":"
                         "\"not connected\",\"reason\":\"timed out\"}\n"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(",\"station\":\"plc1\",\"status\":0,\"meaning\":"
                         "\"connected\"}\n"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("{\"event\":\"warning\",\"time\":\""),
            std::string::npos);
  EXPECT_NE(written.find(",\"text\":\"w\"}\n"), std::string::npos);
}

TEST(TraceTapTest, ShowsEveryLineAndQueuesOnlyTheLinkLibrarysNews) {
  ScratchFile scratch;
  std::FILE* file = scratch.get();
  ASSERT_NE(file, nullptr);
  std::unique_ptr<Reporter> reporter = NewJsonReporter(file);
  LinkEventQueue events;
  TraceTap tap;
  tap.events = &events;
  tap.show = reporter.get();
  TraceTapSink("[ID: 1F] NEW STATION plc1 0x1", &tap);
  TraceTapSink("vexlink connected plc1:4660 handle 4", &tap);
  TraceTapSink(nullptr, &tap);
  const std::vector<LinkEvent> taken = events.Take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].handle, 4u);
  std::rewind(file);
  int lines = 0;
  for (int c; (c = std::fgetc(file)) != EOF;) lines += c == '\n';
  EXPECT_EQ(lines, 2);

  tap.show = nullptr;  // without --trace: nothing shown, news still queued
  TraceTapSink("vexlink connected plc1:4660 handle 5", &tap);
  EXPECT_EQ(events.Take().size(), 1u);
}

}  // namespace
}  // namespace tcpmsg_tools
