/*
 * Checks how trace lines of the link library become events and how those are handed over.
 * ParseLinkEvent turns one line into a kind, endpoint, reason and handle, and is tested with a
 * table of lines it must read and lines it must refuse. LinkEventQueue takes events pushed by one
 * thread and gives them to another in one batch; its tests cover order, emptying and the limit on
 * what it holds.
 */
#include "tools/host/link_events.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tcpmsg_tools {
namespace {

using Kind = LinkEvent::Kind;

// Where ok is false, the fields after it are fillers that the test does not compare. A failed
// connect has no handle, so 0 is expected there.
struct ParseCase {
  const char* line;
  bool ok;
  Kind kind;
  const char* endpoint;
  const char* reason;
  uint64_t handle;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.line));
}

class ParseLinkEventTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseLinkEventTest, ReadsOnlyTheLinkLibrarysOwnLines) {
  const ParseCase& c = GetParam();
  LinkEvent event;
  // A marker: a refused line must leave the endpoint as it was, not half filled in.
  event.endpoint = "untouched";
  ASSERT_EQ(ParseLinkEvent(c.line, &event), c.ok);
  if (!c.ok) {
    EXPECT_EQ(event.endpoint, "untouched");
    return;
  }
  EXPECT_EQ(event.kind, c.kind);
  EXPECT_EQ(event.endpoint, c.endpoint);
  EXPECT_EQ(event.reason, c.reason);
  EXPECT_EQ(event.handle, c.handle);
}

// The reason runs to the last closing parenthesis, so "(No route (to host))" gives "No route (to
// host)". A good form behind "[ID: 1A2B] " is refused, as the match has to begin at the start of
// the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLinkEventTest,
    ::testing::Values(
        ParseCase{"vexlink connect plc1:4660 failed (refused), next try in "
                  "1000 ms",
                  true, Kind::kFailed, "plc1:4660", "refused", 0},
        ParseCase{"vexlink connect 10.0.0.7:4001 failed (timed out), next "
                  "try in 30000 ms",
                  true, Kind::kFailed, "10.0.0.7:4001", "timed out", 0},
        // A system's message may hold parentheses of its own.
        ParseCase{"vexlink connect h:1 failed (No route (to host)), next try "
                  "in 2000 ms",
                  true, Kind::kFailed, "h:1", "No route (to host)", 0},
        ParseCase{"vexlink connected plc1:4660 handle 17", true,
                  Kind::kConnected, "plc1:4660", "", 17},
        ParseCase{"vexlink connection 17 to plc1:4660 ended (closed by peer)",
                  true, Kind::kEnded, "plc1:4660", "closed by peer", 17},
        ParseCase{"vexlink connection 3 to h:9 ended (Broken pipe (32))", true,
                  Kind::kEnded, "h:9", "Broken pipe (32)", 3},
        // The driver's lines, and forms that are not quite these.
        ParseCase{"[ID: 1A2B] ERROR VEXNETConnectEx(plc1, 4660)", false,
                  Kind::kFailed, "", "", 0},
        ParseCase{"[ID: 1A2B] vexlink connected plc1:4660 handle 1", false,
                  Kind::kFailed, "", "", 0},
        ParseCase{"vexlink connected plc1:4660 handle x1", false,
                  Kind::kFailed, "", "", 0},
        ParseCase{"vexlink connected plc1 handle 1", false, Kind::kFailed, "",
                  "", 0},
        ParseCase{"vexlink connect plc1:4660 failed (refused)", false,
                  Kind::kFailed, "", "", 0},
        ParseCase{"vexlink connection 1 to plc1:4660 ended (reset", false,
                  Kind::kFailed, "", "", 0},
        ParseCase{"vexlink connection to plc1:4660 ended (reset)", false,
                  Kind::kFailed, "", "", 0},
        ParseCase{"", false, Kind::kFailed, "", "", 0}),
    ::tcpmsg::test::NameAfter(&ParseCase::line));

TEST(LinkEventQueueTest, TakesInOrderFromAnyThreadAndEmpties) {
  LinkEventQueue queue;
  std::thread tracer([&] {
    for (uint64_t h = 1; h <= 100; ++h) {
      LinkEvent event;
      event.kind = Kind::kConnected;
      event.handle = h;
      queue.Push(event);
    }
  });
  // Joined before Take, so that all 100 events are in and the count is exact.
  tracer.join();
  const std::vector<LinkEvent> taken = queue.Take();
  ASSERT_EQ(taken.size(), 100u);
  for (uint64_t h = 1; h <= 100; ++h) EXPECT_EQ(taken[h - 1].handle, h);
  EXPECT_TRUE(queue.Take().empty());
}

TEST(LinkEventQueueTest, HoldsAtMostItsLimit) {
  LinkEventQueue queue;
  // Ten pushes too many must not make the queue grow; which events are dropped is not checked.
  for (size_t i = 0; i < LinkEventQueue::kMaxEvents + 10; ++i) {
    queue.Push(LinkEvent());
  }
  EXPECT_EQ(queue.Take().size(), LinkEventQueue::kMaxEvents);
  // Take makes room again, so a queue that was once full accepts new events.
  queue.Push(LinkEvent());
  EXPECT_EQ(queue.Take().size(), 1u);
}

}  // namespace
}  // namespace tcpmsg_tools
