// tcpmsg-host's read cycles: for each station a read start and finish, and
// again at once while messages keep coming, then UDrvOnIdle. Runs on the
// host's one thread, like a host application's poll; it never overlaps two
// read cycles, since the finish serves the station of the latest start.
// A start that finds its station not connected is still finished, so what
// the station sent before the connection was lost is handed out at once.
//
// A station's state is what the driver's status codes tell, refined by our
// link library's trace (link_events.h) where it is loaded: why a connect
// failed, a connection that ended, and every new connection, also one made
// and lost between two polls, which the status codes cannot show.

#ifndef TCPMSG_TOOLS_HOST_POLLER_H_
#define TCPMSG_TOOLS_HOST_POLLER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/host/driver_library.h"
#include "tools/host/link_events.h"

namespace tcpmsg_tools {

// A station's state as the driver's status codes tell it.
enum : int { kStateUnknown = -1 };

using PollClock = std::chrono::steady_clock;

// The most characters of a presentation the driver hands the host.
constexpr size_t kPresentationChars = 80;

// A message as the host reads it, and split.
struct ReadMessage {
  uint32_t number = 0;       // 0 when the presentation has no number
  std::string text;          // after the bar
  std::string presentation;  // "%04X|%s", the whole value the host reads
  bool cut = false;          // kPresentationChars long: the text may have
                             // been longer
};

// When the link library tries an endpoint again: milliseconds from now, or
// -1 when it cannot tell (another vendor's library, or no attempt due).
using NextTryFn = std::function<int64_t(const std::string& endpoint)>;

struct StationStats {
  std::string name;
  std::string endpoint;        // StationEndpoint(name)
  int status = kStateUnknown;  // latest status; kStateUnknown before the first
  std::string reason;          // why not connected, as the link library said
  uint64_t messages = 0;
  uint64_t reconnects = 0;     // connections made after the first one
  bool ever_connected = false;
  // The latest read cycle found the station's queue empty; false while
  // unknown (none yet, or the poll stopped at its limit).
  bool queue_empty = false;
  // The link library's handle of the current connection; 0 when unknown.
  uint64_t handle = 0;
  // Connected by the status codes before the link library's line for that
  // connection came in: that line brings no new connection.
  bool handle_pending = false;
  // Time connected, connections before the current one.
  PollClock::duration connected_before{};
  // While connected: since when. While not connected: since when, and when
  // that was last said again.
  PollClock::time_point since{};
  PollClock::time_point said_down{};
};

class PollObserver {
 public:
  virtual ~PollObserver() = default;
  // A delivered message.
  virtual void OnMessage(const std::string& station,
                         const ReadMessage& message) = 0;
  // The station's state changed: its status differs from the one before
  // (the first included), or a connect failed for another reason, or a new
  // connection was made (status 0 again). reason is empty when unknown;
  // next_try_ms is when the link library tries again, -1 when unknown.
  virtual void OnState(const std::string& station, int status,
                       const std::string& reason, int64_t next_try_ms) = 0;
  // The station is still not connected, down_ms after it went down; said
  // every kStillDownEvery while it stays so. reason is the latest.
  virtual void OnStillDown(const std::string& station, int status,
                           const std::string& reason, int64_t down_ms) = 0;
};

// Splits the driver's presentation "%04X|%s" at its first '|'. Returns
// false, with number 0 and the whole value as text, when no hexadecimal
// number and bar lead it.
bool SplitPresentation(const std::string& value, uint32_t* number,
                       std::string* text);

// The meaning of a status code as one short phrase ("connected",
// "not connected", "bad header", "status N"; "unknown" before the first).
std::string StatusMeaning(int status);

class Poller {
 public:
  // Finishes per station and poll at most this many times, so that a fast
  // station cannot keep one poll going forever.
  static constexpr int kMaxMessagesPerPoll = 100;

  // How often a station that stays down is said to be so.
  static constexpr std::chrono::seconds kStillDownEvery{30};

  // link_events, when not null, must outlive the poller; it is drained
  // after every read start. should_stop, when set, is asked before every
  // read cycle: a stop request ends a poll at once, even in mid-round.
  Poller(const DriverApi& api, const std::vector<std::string>& stations,
         const std::string& header, PollObserver* observer,
         LinkEventQueue* link_events = nullptr,
         std::function<bool()> should_stop = nullptr);

  // Where a station that goes down learns its next try (VEXNETGetStats).
  void SetNextTry(NextTryFn next_try) { next_try_ = std::move(next_try); }

  // The clock of the times connected and down; steady_clock by default.
  void SetClock(std::function<PollClock::time_point()> now) {
    now_ = std::move(now);
  }

  // Time the station was connected in all, up to now.
  PollClock::duration ConnectedTime(const StationStats& station) const;

  // One poll: the read cycles of every station in order, each repeated
  // while it delivers (at most kMaxMessagesPerPoll), then UDrvOnIdle.
  // Delivers at most `budget` messages and stops where it reaches it, or
  // where a stop is requested, skipping UDrvOnIdle. Returns the number of
  // messages delivered.
  uint64_t PollOnce(uint64_t budget);

  const std::vector<StationStats>& stats() const { return stats_; }

 private:
  bool Stopping() const { return should_stop_ && should_stop_(); }
  // Read cycles against one station; returns the messages delivered.
  uint64_t PollStation(StationStats* station, uint64_t budget);
  // Applies the link library's news to every station of its endpoint.
  void TakeLinkEvents();
  void ApplyLinkEvent(StationStats* station, const LinkEvent& event);
  // The status of a read start or finish.
  void SetStatus(StationStats* station, int status);
  void SetNotConnected(StationStats* station, const std::string& reason);
  void NewConnection(StationStats* station);
  // Bookkeeping of the time connected on a change away from status 0 or
  // the first status, before the observer is told.
  void LeaveState(StationStats* station, int status);
  void SayState(const StationStats& station);
  // Says it again of every station down for kStillDownEvery since last.
  void SayStillDown();

  const DriverApi& api_;
  const std::string header_;
  PollObserver* const observer_;
  LinkEventQueue* const link_events_;
  const std::function<bool()> should_stop_;
  NextTryFn next_try_;
  std::function<PollClock::time_point()> now_ = [] {
    return PollClock::now();
  };
  std::vector<StationStats> stats_;
  // Endpoint -> positions in stats_ of the stations that name it.
  std::map<std::string, std::vector<size_t>> by_endpoint_;
};

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_POLLER_H_
