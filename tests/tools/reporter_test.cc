/*
 * Checks the human and the JSON reporter by the exact text they write, and TraceTap by what it
 * shows and queues. A test calls the methods of a reporter that writes to a scratch file, then
 * reads that file back from the start and compares it whole, by lines or by parts. The times in
 * the lines change from run to run, so they are cut off or stepped over instead of compared.
 */
#include "tools/host/reporter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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
    // Opened for writing and reading because the same handle is used to read the text back; binary
    // mode keeps a line end as one byte.
    file_ = std::fopen(path_.c_str(), "w+b");
  }
  ~ScratchFile() {
    // Closed before the removal, since Windows normally does not delete a file that is still open.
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
  // Checked here and not in a constructor, where a fatal assertion cannot be used; a failure in
  // SetUp keeps the test body from running.
  void SetUp() override { ASSERT_NE(file_, nullptr); }

  std::string Written() {
    std::string text;
    // Also the repositioning that C requires between writing and reading on one stream. Call this
    // after the last write.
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
    // The time and the gap behind it take 14 characters. A line of 14 or fewer comes back whole,
    // and the comparison then shows it.
    return line.size() > 14 ? line.substr(14) : line;
  }

  ScratchFile scratch_;
  // Members are initialized in the order of declaration, so scratch_ has to stay above. The file
  // belongs to scratch_, which closes it.
  std::FILE* const file_ = scratch_.get();
};

TEST_F(ReporterTest, HumanStateLinesCarryTheReasonWhenKnown) {
  std::unique_ptr<Reporter> reporter = NewHumanReporter(file_);
  reporter->OnState("plc1", kStatusNotConnected, "refused", -1);
  reporter->OnState("plc1", kStatusNotConnected, "", -1);
  reporter->OnState("plc1", kStatusOk, "", -1);
  reporter->OnWarning("stations a and a:4660 name the same endpoint");
  reporter->OnState("plc1", kStatusNotConnected, "refused", 2000);
  reporter->OnStillDown("plc1", kStatusNotConnected, "timed out", 60400);
  ReadMessage message;
  message.number = 10;
  message.text = "PUMP ON";
  message.presentation = "000A|PUMP ON";
  reporter->OnMessage("plc1", message);
  message.presentation = "000B|" + std::string(75, 'x');
  message.cut = true;
  reporter->OnMessage("plc1", message);
  const std::string written = Written();
  size_t from = 0;
  std::string lines[8];
  for (std::string& line : lines) {
    const size_t end = written.find('\n', from);
    ASSERT_NE(end, std::string::npos) << written;
    line = written.substr(from, end - from);
    from = end + 1;
  }
  EXPECT_EQ(AfterTime(lines[0]), "plc1  not connected (status 10, refused)");
  EXPECT_EQ(AfterTime(lines[1]), "plc1  not connected (status 10)");
  EXPECT_EQ(AfterTime(lines[2]), "plc1  connected");
  // Compared whole: a warning has no time in front.
  EXPECT_EQ(lines[3], "warning: stations a and a:4660 name the same endpoint");
  // Milliseconds become 2.0 s here and whole seconds below, 60400 giving 60; the lines made with
  // -1 say nothing of a next try.
  EXPECT_EQ(AfterTime(lines[4]),
            "plc1  not connected (status 10, refused), next try in 2.0 s");
  EXPECT_EQ(AfterTime(lines[5]),
            "plc1  still not connected after 60 s (status 10, timed out)");
  EXPECT_EQ(AfterTime(lines[6]), "plc1  000A|PUMP ON");
  EXPECT_EQ(AfterTime(lines[7]), "plc1  000B|" + std::string(75, 'x') + "...");
}

TEST_F(ReporterTest, HumanSummarySaysTimeConnectedAndTheLastState) {
  std::unique_ptr<Reporter> reporter = NewHumanReporter(file_);
  StationStats up;
  up.name = "plc1";
  up.messages = 20;
  up.reconnects = 1;
  up.ever_connected = true;
  up.status = kStatusOk;
  // 20 messages over 20 s are 1.0 per second, over the 5 s connected 4.0.
  reporter->OnSummary(up, 20.0, 5.0);
  StationStats never;
  never.name = "plc2";
  never.status = kStatusNotConnected;
  never.reason = "refused";
  // ever_connected is false here, so the summary says never connected and gives no rate over 0
  // seconds.
  reporter->OnSummary(never, 20.0, 0.0);
  EXPECT_EQ(Written(),
            "plc1: 20 messages, 1 reconnect, 1.0 messages/s over 20.0 s; "
            "connected 5.0 s (4.0 messages/s); last connected\n"
            "plc2: 0 messages, 0 reconnects, 0.0 messages/s over 20.0 s; "
            "never connected; last not connected (status 10, refused)\n");
}

// Schema 2: every event has its time; the fields of each.
TEST_F(ReporterTest, JsonSchema2Events) {
  std::unique_ptr<Reporter> reporter = NewJsonReporter(file_);
  reporter->OnOpen("/x/libtcpmsg.so", "1.01");
  ReadMessage message;
  message.number = 10;
  message.text = "PUMP \"ON\"";
  message.presentation = "000A|PUMP \"ON\"";
  reporter->OnMessage("plc1", message);
  reporter->OnState("plc1", kStatusNotConnected, "refused", 250);
  reporter->OnStillDown("plc1", kStatusNotConnected, "", 30000);
  reporter->OnTrace("[ID: 1] x");
  StationStats station;
  station.name = "plc1";
  station.messages = 3;
  station.ever_connected = true;
  station.status = kStatusNotConnected;
  station.reason = "closed by peer";
  // 3 messages give a rate of 1.500 over 2 s and 2.000 over the 1.5 s connected.
  reporter->OnSummary(station, 2.0, 1.5);
  const std::string written = Written();
  const std::string after_time = "Z\",";
  // Two entries per event: what comes before the time and what comes after it. Adjacent literals
  // join, so the commas between them decide where an entry ends.
  const char* const expected[] = {
      "{\"event\":\"open\",", "\"schema\":2,\"driver\":\"/x/libtcpmsg.so\","
      "\"version\":\"1.01\"}",
      "{\"event\":\"message\",", "\"station\":\"plc1\",\"number\":10,"
      "\"text\":\"PUMP \\\"ON\\\"\",\"presentation\":\"000A|PUMP \\\"ON\\\"\","
      "\"cut\":false}",
      "{\"event\":\"state\",", "\"station\":\"plc1\",\"status\":10,"
      "\"meaning\":\"not connected\",\"reason\":\"refused\","
      "\"next_try_ms\":250}",
      "{\"event\":\"still_down\",", "\"station\":\"plc1\",\"status\":10,"
      "\"meaning\":\"not connected\",\"down_ms\":30000}",
      "{\"event\":\"trace\",", "\"text\":\"[ID: 1] x\"}",
      "{\"event\":\"summary\",", "\"station\":\"plc1\",\"messages\":3,"
      "\"reconnects\":0,\"seconds\":2.000,\"rate\":1.500,\"status\":10,"
      "\"meaning\":\"not connected\",\"reason\":\"closed by peer\","
      "\"ever_connected\":true,\"connected_seconds\":1.500,"
      "\"connected_rate\":2.000}"};
  size_t from = 0;
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; i += 2) {
    const size_t end = written.find('\n', from);
    ASSERT_NE(end, std::string::npos) << written;
    const std::string line = written.substr(from, end - from);
    from = end + 1;
    // {"event":"E","time":"YYYY-MM-DDTHH:MM:SS.mmmZ",...
    EXPECT_EQ(line.find(expected[i]), 0u) << line;
    const size_t time = line.find("\"time\":\"");
    EXPECT_EQ(time, std::strlen(expected[i])) << line;
    // The first match closes the time, as the event name alone stands before it; what follows must
    // agree to the last character.
    const size_t rest = line.find(after_time);
    ASSERT_NE(rest, std::string::npos) << line;
    EXPECT_EQ(line.substr(rest + after_time.size()), expected[i + 1]);
  }
  EXPECT_EQ(from, written.size());
}

TEST_F(ReporterTest, JsonStateHasAReasonOnlyWhenKnown) {
  std::unique_ptr<Reporter> reporter = NewJsonReporter(file_);
  reporter->OnState("plc1", kStatusNotConnected, "timed out", -1);
  reporter->OnState("plc1", kStatusOk, "", -1);
  reporter->OnWarning("w");
  const std::string written = Written();
  // The closing brace and line end are part of the search, which shows that -1 leaves no
  // next_try_ms behind.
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
  // A null line is neither shown nor queued, so the counts below stay at one event and two lines.
  TraceTapSink(nullptr, &tap);
  // Take empties the queue, so the event with handle 4 does not count again in the last check.
  const std::vector<LinkEvent> taken = events.Take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].handle, 4u);
  std::rewind(file);
  int lines = 0;
  // One JSON object is written per line, so the line ends count the lines shown.
  for (int c; (c = std::fgetc(file)) != EOF;) lines += c == '\n';
  EXPECT_EQ(lines, 2);

  tap.show = nullptr;  // without --trace: nothing shown, news still queued
  TraceTapSink("vexlink connected plc1:4660 handle 5", &tap);
  EXPECT_EQ(events.Take().size(), 1u);
}

}  // namespace
}  // namespace tcpmsg_tools
