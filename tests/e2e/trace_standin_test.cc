// The shipped driver's trace with a link library that has the query
// VEXNETTraceWanted (as ours) and with one that lacks it (as the platform's
// own): every line arrives, line for line, wherever someone may read it, and
// none is even handed over where the library says no one will.
//
// The stand-in is loaded first, so that the driver's need for the link
// library's soname is met by it rather than by the library beside the driver.
// This program links neither.

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "link/vexlink.h"
#include "tests/e2e/loaded_driver.h"

namespace tcpmsg {
namespace test {
namespace {

const char kDriver[] = TCPMSG_DRIVER_PATH;

struct StandinCase {
  const char* name;
  const char* library;
  bool sink;          // a trace sink is set: someone reads the trace
  bool handed_over;   // the driver hands its lines to VEXNETTrace
};

void PrintTo(const StandinCase& c, std::ostream* os) { *os << c.name; }

void Collect(const char* line, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

// Pointers differ from run to run; the unit tests check them exactly.
std::string WithoutPointers(const std::string& line) {
  static const std::regex pointer("0x[0-9a-fA-F]+");
  return std::regex_replace(line, pointer, "<p>");
}

class TraceStandinTest : public ::testing::TestWithParam<StandinCase> {};

TEST_P(TraceStandinTest, TraceIsCompleteWhereItMayBeRead) {
  const StandinCase& c = GetParam();
  void* link = dlopen(c.library, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(link, nullptr) << dlerror();
  auto set_sink = reinterpret_cast<decltype(&VEXNETSetTraceSink)>(
      dlsym(link, "VEXNETSetTraceSink"));
  auto trace_calls = reinterpret_cast<int (*)()>(dlsym(link, "StandinTraceCalls"));
  auto deliver = reinterpret_cast<void (*)(const char*, int)>(
      dlsym(link, "StandinDeliver"));
  ASSERT_TRUE(set_sink != nullptr && trace_calls != nullptr && deliver != nullptr);
  std::vector<std::string> lines;
  if (c.sink) set_sink(&Collect, &lines);

  std::string value;
  {
    LoadedDriver driver(kDriver);
    ASSERT_TRUE(driver.ok()) << driver.error();
    driver.Open();
    EXPECT_EQ(driver.ReadStart("plc:4001"), 0);
    deliver("PUMP ON", 7);
    value = driver.ReadFinish();
    driver.ExecuteMessage();
    driver.Close();
  }
  set_sink(nullptr, nullptr);
  const int handed_over = trace_calls();
  dlclose(link);

  // The message came through the stand-in: the driver was bound to it.
  EXPECT_EQ(value, "0001|PUMP ON");
  char id[16];
  std::snprintf(id, sizeof id, "[ID: %X] ",
                static_cast<unsigned>(syscall(SYS_gettid)));
  std::vector<std::string> expected;
  for (const char* text : {"LIRU Vigilancia puerto 0mS", "GetHeader(plc:4001,RX) R:",
                           "NEW STATION plc:4001 <p>", "GetAddress(1)1",
                           "UDrvExecuteMessage"}) {
    expected.push_back(id + std::string(text));
  }
  EXPECT_EQ(handed_over, c.handed_over ? static_cast<int>(expected.size()) : 0);
  if (c.sink) {
    std::vector<std::string> seen;
    for (const std::string& line : lines) seen.push_back(WithoutPointers(line));
    EXPECT_EQ(seen, expected);
  }
  // The next case loads its own stand-in and a fresh driver.
  EXPECT_FALSE(IsLoaded(kDriver));
  EXPECT_FALSE(IsLoaded(c.library));
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, TraceStandinTest,
    ::testing::Values(
        StandinCase{"WithoutQuery_SinkSet", STANDIN_WITHOUT_QUERY, true, true},
        StandinCase{"WithoutQuery_NoSink", STANDIN_WITHOUT_QUERY, false, true},
        StandinCase{"WithQuery_SinkSet", STANDIN_WITH_QUERY, true, true},
        StandinCase{"WithQuery_NoSink", STANDIN_WITH_QUERY, false, false}),
    [](const ::testing::TestParamInfo<StandinCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace test
}  // namespace tcpmsg
