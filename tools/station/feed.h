// Paces a message source into a station server: the station simulator's
// main loop, and the body of tcpmsg-host --demo's simulator thread.

#ifndef TCPMSG_TOOLS_STATION_FEED_H_
#define TCPMSG_TOOLS_STATION_FEED_H_

#include <cstdint>
#include <functional>
#include <string>

#include "tools/station/message_source.h"
#include "tools/station/station_server.h"

namespace tcpmsg_tools {

// How texts go out: what ends each, and how many go in one send.
struct FeedShape {
  std::string end;  // appended to every text ("" sends the text alone)
  int burst = 1;    // texts joined into one send, at least 1
};

struct FeedResult {
  uint64_t sent = 0;   // texts broadcast
  bool ended = false;  // the source ran out (rather than a stop)
  std::string error;   // the source's Error() when it broke, else empty
};

// Takes a message from source only while at least one client is connected
// and no client's outbox is full (StationServer::Backlogged()), broadcasts
// it and pauses gap_ms before the next one; so nothing is taken while
// nobody listens or while the slowest client catches up, and a client that
// connects later gets the messages from then on. Runs on the calling thread
// until the source ends or breaks, or should_stop() returns true, which is
// checked at least every 10 ms.
//
// With a shape, each text is followed by shape.end, and up to shape.burst
// texts go out as one send (fewer when the source has no more at the
// moment); the pause follows each send.
FeedResult RunFeed(StationServer* server, MessageSource* source, int gap_ms,
                   const std::function<bool()>& should_stop,
                   const FeedShape& shape = FeedShape());

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_STATION_FEED_H_
