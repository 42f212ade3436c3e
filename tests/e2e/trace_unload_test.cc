// The shipped driver loaded and unloaded by path with the trace on
// (VEXLINK_TRACE), outside any UDrvOpen..UDrvClose span, as a tag editor or
// a host after its close does: the link library's trace writer, started by
// those lines, must never run on in code that the unload took away.
// - load, validate addresses, unload without ever opening;
// - open, close, a traced entry point after the close, unload;
// - a hundred loads, validations and unloads leave no thread behind;
// - a writer still inside a write (a FIFO that nobody reads) keeps the link
//   library loaded until its write is done, then the library goes;
// - with VEXLINK_METRICS set, the metrics writer runs only from an open to
//   its close: a validation starts none, and a close ends it.
// Every line reaches the file. This program links neither the driver nor
// the link library (POSIX only).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/e2e/loaded_driver.h"
#include "tests/link/trace_test_util.h"
#include "tests/support/thread_count.h"

namespace tcpmsg {
namespace test {
namespace {

const char kDriver[] = TCPMSG_DRIVER_PATH;
// The link library under the name the driver's loader finds it by.
const char kLink[] = TCPMSG_LINK_PATH;

// The library is unmapped by the first dlclose after its last holder has
// ended (module_pin.h); each look here is such a dlclose.
bool LinkUnloadedSoon() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (IsLoaded(kLink) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return !IsLoaded(kLink);
}

// The lines a validation traces, as the file shows them after their
// "[ID: <thread>] " prefix.
const char* const kValidationLines[] = {"UDrvValidHeader(RX)",
                                        "UDrvValidAddress(RX, 12H)"};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

class TraceUnloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(IsLoaded(kLink)) << "another test left the library loaded";
    SetEnvironment("VEXLINK_TRACE", file_.path().c_str());
  }
  void TearDown() override {
    SetEnvironment("VEXLINK_TRACE", nullptr);
    SetEnvironment("VEXLINK_METRICS", nullptr);
    EXPECT_TRUE(LinkUnloadedSoon());
  }

  static void Validate(LoadedDriver& driver) {
    EXPECT_EQ(0, driver.ValidHeader("RX"));
    EXPECT_EQ(0, driver.ValidAddress("RX", "12H"));
  }

  TracePath file_;
};

TEST_F(TraceUnloadTest, ValidateWithoutOpenThenUnload) {
  {
    LoadedDriver driver(kDriver);
    ASSERT_TRUE(driver.ok()) << driver.error();
    Validate(driver);
  }  // unloaded at once, never opened
  ASSERT_TRUE(LinkUnloadedSoon());
  const std::string trace = ReadFile(file_.path());
  for (const char* line : kValidationLines) EXPECT_EQ(1, Count(trace, line));
}

TEST_F(TraceUnloadTest, TracedEntryPointAfterCloseThenUnload) {
  {
    LoadedDriver driver(kDriver);
    ASSERT_TRUE(driver.ok()) << driver.error();
    EXPECT_EQ(0, driver.Open());
    driver.Close();
    driver.ExecuteMessage();  // traces its name
  }
  ASSERT_TRUE(LinkUnloadedSoon());
  EXPECT_EQ(1, Count(ReadFile(file_.path()), "] UDrvExecuteMessage\n"));
}

TEST_F(TraceUnloadTest, HundredLoadValidateUnloadCyclesLeaveNoThread) {
  {
    // A sanitizer's runtime starts a thread of its own with the first
    // thread the process makes: counted before the baseline.
    LoadedDriver driver(kDriver);
    ASSERT_TRUE(driver.ok()) << driver.error();
    Validate(driver);
  }
  ASSERT_TRUE(LinkUnloadedSoon());
  const int threads = SteadyThreadCount();
  for (int cycle = 0; cycle < 100; ++cycle) {
    LoadedDriver driver(kDriver);
    ASSERT_TRUE(driver.ok()) << driver.error();
    Validate(driver);
  }
  // Taken once: the last writer may still be writing the last lines.
  EXPECT_EQ(threads, ThreadCountSettledAt(threads));
  ASSERT_TRUE(LinkUnloadedSoon());
  const std::string trace = ReadFile(file_.path());
  for (const char* line : kValidationLines) EXPECT_EQ(101, Count(trace, line));
}

TEST_F(TraceUnloadTest, WriterInsideAWriteKeepsTheLibraryUntilItIsDone) {
  SetEnvironment("VEXLINK_TRACE", nullptr);
  TracePath fifo;
  ASSERT_TRUE(MakeFifo(fifo.path()));
  FifoReader reader(fifo.path());
  ASSERT_TRUE(reader.ok());
  const size_t filled = reader.Fill();  // the writer's write waits for room
  SetEnvironment("VEXLINK_TRACE", fifo.path().c_str());
  {
    LoadedDriver driver(kDriver);
    ASSERT_TRUE(driver.ok()) << driver.error();
    Validate(driver);
  }
  // Unloaded by the host, but held by the writer, which waits in its write
  // (and looks up every 50 ms: were its code gone, that would end the
  // process).
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_TRUE(IsLoaded(kLink));

  reader.Release();
  const std::string out = reader.ReadToEnd();  // until the writer closes
  ASSERT_GE(out.size(), filled);
  const std::string trace = out.substr(filled);
  for (const char* line : kValidationLines) EXPECT_EQ(1, Count(trace, line));
  EXPECT_TRUE(LinkUnloadedSoon());
}

TEST_F(TraceUnloadTest, MetricsWriterRunsOnlyFromOpenToClose) {
  TracePath metrics;
  SetEnvironment("VEXLINK_METRICS", metrics.path().c_str());
  {
    LoadedDriver driver(kDriver);
    ASSERT_TRUE(driver.ok()) << driver.error();
    Validate(driver);
  }
  ASSERT_TRUE(LinkUnloadedSoon());
  EXPECT_FALSE(FileExists(metrics.path())) << "written without an open";
  const int threads = SteadyThreadCount();

  {
    LoadedDriver driver(kDriver);
    ASSERT_TRUE(driver.ok()) << driver.error();
    EXPECT_EQ(0, driver.Open());
    driver.Close();
    // The close wrote the last file and ended the writer, before the
    // unload.
    EXPECT_NE(ReadFile(metrics.path())
                  .find("vexlink_metrics_written_timestamp_seconds"),
              std::string::npos);
  }
  EXPECT_EQ(threads, ThreadCountSettledAt(threads));
  ASSERT_TRUE(LinkUnloadedSoon());
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
