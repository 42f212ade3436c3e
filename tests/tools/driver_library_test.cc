// Loading by path: the real driver, a library that lacks entry points, and
// no library at all. TCPMSG_DRIVER_PATH and TCPMSG_PARTIAL_DRIVER_PATH name
// the built files.

#include "tools/host/driver_library.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tcpmsg_tools {
namespace {

// The order must match that of Slots, because the first test pairs the two by index: a null
// slots[4] is reported as UDrvExecuteMessage. A new entry point goes at the same place in both.
const char* const kEntryPoints[] = {
    "UDrvOpen", "UDrvClose", "UDrvOnIdle", "UDrvValidLong1",
    "UDrvExecuteMessage", "UDrvGetUnsolicitedMessage",
    "UDrvProcessUnsolicitedReadMessage",
    "UDrvProcessUnsolicitedReadMessageExt", "UDrvValidHeader",
    "UDrvValidAddress", "UDrvCompareAddress", "UDrvGetHeaderAddress",
    "UDrvGetType", "UDrvReadGroupStart", "UDrvReadGroupFinish",
    "UDrvWriteItemStart", "UDrvWriteGroupStart", "UDrvWriteItemFinish",
    "UDrvWriteGroupFinish"};

// The entry points have different function types; casting each to const void* lets one loop
// compare them all with null.
std::vector<const void*> Slots(const DriverApi& api) {
  return {reinterpret_cast<const void*>(api.UDrvOpen),
          reinterpret_cast<const void*>(api.UDrvClose),
          reinterpret_cast<const void*>(api.UDrvOnIdle),
          reinterpret_cast<const void*>(api.UDrvValidLong1),
          reinterpret_cast<const void*>(api.UDrvExecuteMessage),
          reinterpret_cast<const void*>(api.UDrvGetUnsolicitedMessage),
          reinterpret_cast<const void*>(api.UDrvProcessUnsolicitedReadMessage),
          reinterpret_cast<const void*>(
              api.UDrvProcessUnsolicitedReadMessageExt),
          reinterpret_cast<const void*>(api.UDrvValidHeader),
          reinterpret_cast<const void*>(api.UDrvValidAddress),
          reinterpret_cast<const void*>(api.UDrvCompareAddress),
          reinterpret_cast<const void*>(api.UDrvGetHeaderAddress),
          reinterpret_cast<const void*>(api.UDrvGetType),
          reinterpret_cast<const void*>(api.UDrvReadGroupStart),
          reinterpret_cast<const void*>(api.UDrvReadGroupFinish),
          reinterpret_cast<const void*>(api.UDrvWriteItemStart),
          reinterpret_cast<const void*>(api.UDrvWriteGroupStart),
          reinterpret_cast<const void*>(api.UDrvWriteItemFinish),
          reinterpret_cast<const void*>(api.UDrvWriteGroupFinish)};
}

// The context is the vector handed to set_sink together with this function. push_back copies the
// text into a std::string, so the line pointer need not outlive the call.
void CollectLine(const char* line, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

TEST(DriverLibraryTest, RealDriverResolvesAllEntryPointsAndItsTraceSink) {
  DriverLibrary driver;
  std::string error;
  ASSERT_TRUE(driver.Load(TCPMSG_DRIVER_PATH, &error)) << error;
  const std::vector<const void*> slots = Slots(driver.api());
  // Keeps the index into kEntryPoints below within its 19 names.
  ASSERT_EQ(slots.size(), 19u);
  // Every slot filled. (Not necessarily with distinct addresses: the linker
  // may fold entry points whose code is identical.)
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_NE(slots[i], nullptr) << kEntryPoints[i];
  }

  // The sink found is the one of the link library the driver talks to:
  // the driver's first trace line of an open reaches it.
  SetTraceSinkFn set_sink = driver.FindTraceSink();
  ASSERT_NE(set_sink, nullptr);
  std::vector<std::string> lines;
  // Set before UDrvOpen, since the line checked below is traced during the open.
  set_sink(&CollectLine, &lines);
  DriverConfig config{};
  // The 3 seconds given here are the 3000mS expected in the first trace line.
  config.WatchdogSeconds = 3;
  char version[128] = {};
  // Starts at a value other than the expected 0, so the check below proves that the open wrote it.
  int status = -1;
  driver.api().UDrvOpen(0, &config, version, &status);
  driver.api().UDrvClose();
  // The sink holds a pointer to the local vector, so it is removed before the vector goes out of
  // scope, but after UDrvClose, whose lines may still arrive.
  set_sink(nullptr, nullptr);
  EXPECT_STREQ(version, "1.01");
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("LIRU Vigilancia puerto 3000mS"), std::string::npos)
      << lines[0];
}

TEST(DriverLibraryTest, MissingEntryPointsAreAllNamed) {
  DriverLibrary driver;
  std::string error;
  EXPECT_FALSE(driver.Load(TCPMSG_PARTIAL_DRIVER_PATH, &error));
  const std::string marker = "lacks the entry points ";
  const size_t at = error.find(marker);
  ASSERT_NE(at, std::string::npos) << error;
  EXPECT_NE(error.find(TCPMSG_PARTIAL_DRIVER_PATH), std::string::npos);
  std::set<std::string> named;
  std::string list = error.substr(at + marker.size());
  // Splits at ", ". For "A, B" the first pass takes "A" and sets from to 3; the second finds no
  // comma, and substr cuts the oversized length down to the rest, "B".
  for (size_t from = 0;;) {
    const size_t comma = list.find(", ", from);
    named.insert(list.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 2;
  }
  std::set<std::string> expected(std::begin(kEntryPoints),
                                 std::end(kEntryPoints));
  // The partial library does export these two, so the other 17 names must be listed. Comparing
  // sets ignores their order but catches a missing name as well as an extra one.
  expected.erase("UDrvOpen");
  expected.erase("UDrvClose");
  EXPECT_EQ(named, expected);
  // UDrvOpen is one of the two the partial library has, so null here shows that a failed Load does
  // not leave the pointers it could resolve.
  EXPECT_EQ(driver.api().UDrvOpen, nullptr);  // nothing half-loaded
}

TEST(DriverLibraryTest, NoLibraryAtThePath) {
  DriverLibrary driver;
  std::string error;
  const std::string path = std::string(TCPMSG_PARTIAL_DRIVER_PATH) + ".absent";
  EXPECT_FALSE(driver.Load(path, &error));
  // Position 0 means the message starts with this text; whatever follows the path is left open.
  EXPECT_EQ(error.find("cannot load the driver " + path), 0u) << error;
}

TEST(DriverLibraryTest, DefaultPathsAreBesideThenDriverThenTheLibraryFolder) {
  const std::vector<std::string> paths = DefaultDriverPaths();
  ASSERT_EQ(paths.size(), 3u);
  // The expected paths are derived from paths[0], so the test does not depend on where the build
  // tree lies. If beside is /b/tests/tools/, parent is /b/tests/ and the second path is
  // /b/tests/driver/ plus the file name.
  const std::string file = DriverFileName();
  // This test runs from tests/tools/ of the build tree.
  const std::string beside = paths[0].substr(0, paths[0].size() - file.size());
  EXPECT_EQ(paths[0], beside + file);
  EXPECT_NE(beside.find("/tests/tools/"), std::string::npos) << beside;
  const std::string parent =
      beside.substr(0, beside.size() - std::string("tools/").size());
  EXPECT_EQ(paths[1], parent + "driver/" + file);
  EXPECT_EQ(paths[2], parent + TCPMSG_INSTALL_LIBDIR + "/" + file);
}

}  // namespace
}  // namespace tcpmsg_tools
