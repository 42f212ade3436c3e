/*
 * Moves messages from a source to a station server's clients, in bursts with a pause after each.
 * RunFeed() loops until a stop is asked for or the source ends or reports an error, and does its
 * waiting in Pause(), which keeps asking should_stop() between short sleeps.
 */
#include "tools/station/feed.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace tcpmsg_tools {
namespace {

constexpr std::chrono::milliseconds kSlice(10);

// Sleeps up to `total`, in slices, returning false early on a stop.
bool Pause(std::chrono::milliseconds total,
           const std::function<bool()>& should_stop) {
  const auto until = std::chrono::steady_clock::now() + total;
  for (;;) {
    // Asked before the deadline is looked at, so even a pause of 0 notices a stop.
    if (should_stop()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kSlice, until - now));
  }
}

}  // namespace

FeedResult RunFeed(StationServer* server, MessageSource* source, int gap_ms,
                   const std::function<bool()>& should_stop,
                   const FeedShape& shape) {
  FeedResult result;
  const int burst = std::max(shape.burst, 1);
  std::string message;
  std::string send;
  while (!should_stop()) {
    result.error = source->Error();
    if (!result.error.empty()) break;
    // This comes before Next(), because a message once taken would be lost with nobody to receive
    // it.
    if (server->ClientCount() == 0 || server->Backlogged()) {
      Pause(kSlice, should_stop);
      continue;
    }
    int texts = 0;
    send.clear();
    MessageSource::Fetch fetch = MessageSource::Fetch::kMessage;
    while (texts < burst) {
      fetch = source->Next(&message);
      if (fetch != MessageSource::Fetch::kMessage) break;
      send += message;
      send += shape.end;
      ++texts;
    }
    // Texts already gathered go out before kEnd is acted on: with a burst of 5 and 3 left, those 3
    // are still sent.
    if (texts > 0) {
      server->Broadcast(send);
      result.sent += static_cast<uint64_t>(texts);
    }
    if (fetch == MessageSource::Fetch::kEnd) {
      result.ended = true;
      break;
    }
    if (texts == 0) {
      Pause(kSlice, should_stop);
      continue;
    }
    if (!Pause(std::chrono::milliseconds(std::max(gap_ms, 0)), should_stop)) {
      break;
    }
  }
  return result;
}

}  // namespace tcpmsg_tools
