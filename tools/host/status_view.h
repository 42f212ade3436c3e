// tcpmsg-host --status: what the table shows, apart from any terminal. One
// row per station from the host's own reads (messages, the last message,
// whether its latest read found the queue empty, its state as the status
// codes tell it) and, where the link library offers VEXNETGetStats, that
// library's record of the station's endpoint (state, reason, time in state,
// next try, texts held, framing). A figure neither source gives is shown
// as "-" (null in JSON).
//
// Used on the host's thread only. Times come in as arguments, so tests run
// it on a clock of their own.

#ifndef TCPMSG_TOOLS_HOST_STATUS_VIEW_H_
#define TCPMSG_TOOLS_HOST_STATUS_VIEW_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "link/vexlink.h"
#include "tools/host/poller.h"

namespace tcpmsg_tools {

using StatusClock = std::chrono::steady_clock;

// How much trouble a row is in, in the table's order.
enum class Trouble { kDown = 0, kPaused = 1, kNone = 2 };

struct StatusRow {
  std::string station;
  std::string state;        // "connected", "retrying", "not connected"...
  Trouble trouble = Trouble::kDown;
  std::string reason;       // empty: none known
  int64_t state_ms = -1;    // time in that state; -1: unknown
  int64_t next_try_ms = -1; // until the link library's next try; -1: none
  uint64_t reconnects = 0;
  uint64_t messages = 0;
  double rate = 0;          // messages per second, recent
  int64_t unread = -1;      // messages waiting for the host; -1: unknown
  int paused = -1;          // 1 reading paused (backpressure), 0 not, -1 unknown
  int framing = -1;         // VEXNET_FRAMING_*; -1: unknown
  bool has_last = false;
  std::string last_text;    // the last message read, as the station sent it
  int64_t last_age_ms = -1; // since it was read; -1: none yet
};

struct StatusFrame {
  std::vector<StatusRow> rows;  // in the table's order
  // Stations per state, in a fixed order of states, then any other.
  std::vector<std::pair<std::string, size_t>> by_state;
  double rate = 0;              // messages per second, all stations
  int64_t unread = -1;          // all stations; -1 when one is unknown
  bool link_stats = false;      // the link library's records were at hand
};

class StatusModel {
 public:
  // Rates are taken over about this long a past.
  static constexpr std::chrono::seconds kRateWindow{5};

  StatusModel(const std::vector<std::string>& stations,
              StatusClock::time_point start);

  // What the poll saw, as PollObserver hears it.
  void OnMessage(const std::string& station, const std::string& text,
                 StatusClock::time_point now);
  void OnState(const std::string& station, int status,
               StatusClock::time_point now);

  // The rows at now: polled is the poller's figures, link the link
  // library's records (null without VEXNETGetStats). Each call is a sample
  // of the rates, so a caller takes one per redraw.
  StatusFrame Sample(const std::vector<StationStats>& polled,
                     const std::vector<VexnetStats>* link,
                     StatusClock::time_point now);

 private:
  struct Seen {
    int status = kStateUnknown;
    StatusClock::time_point since;
    bool has_last = false;
    std::string last_text;
    StatusClock::time_point last_at;
    // (time, messages) of the samples within the rate window.
    std::deque<std::pair<StatusClock::time_point, uint64_t>> samples;
  };
  std::map<std::string, Seen> seen_;
};

// The state a VEXNET_STATE_* value names ("connecting", "connected",
// "retrying", "paused", "ended").
std::string LinkStateName(int state);

// "0.4s", "12s", "3m05s", "2h03m", "4d07h"; "-" for a negative time.
std::string ShortDuration(int64_t ms);

// Colour on a terminal unless NO_COLOR is set to a non-empty text; the
// argument is getenv("NO_COLOR").
bool UseColour(const char* no_color);

// The full-screen table: a header, the column titles and as many rows as
// fit in height lines, then "+N more"; every line cut to width columns,
// the state coloured when colour is set.
std::vector<std::string> StatusTable(const StatusFrame& frame, int width,
                                     int height, bool colour,
                                     const std::string& clock_text);

// The same figures off a terminal: a header line and every row, uncut and
// uncoloured, each line ending in a newline.
std::string StatusBlock(const StatusFrame& frame,
                        const std::string& clock_text);

// A row's figures as JSON members, each led by a comma, for a "stats"
// event: ,"station":S,"state":S,"reason":S|null,...
std::string StatusRowJson(const StatusRow& row);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_STATUS_VIEW_H_
