// tcpmsg-host --status: stands between the poll and the reporter, feeds
// the status view, and shows it: the full-screen table on a terminal
// (redrawn every second, in place of the event lines; q stops the run), or
// else every interval the same figures as one block of lines, or with
// --json as one "stats" event per station. Used on the host's thread only.

#ifndef TCPMSG_TOOLS_HOST_STATUS_DISPLAY_H_
#define TCPMSG_TOOLS_HOST_STATUS_DISPLAY_H_

#include <chrono>
#include <string>
#include <vector>

#include "link/vexlink.h"
#include "tools/host/driver_library.h"
#include "tools/host/poller.h"
#include "tools/host/reporter.h"
#include "tools/host/status_screen.h"
#include "tools/host/status_view.h"

namespace tcpmsg_tools {

// The link library's records through VEXNETGetStats. False when get_stats
// is null or refuses our record size; an empty list while the library is
// not running.
bool ReadLinkStats(GetStatsFn get_stats, std::vector<VexnetStats>* records);

class StatusDisplay : public PollObserver {
 public:
  // The table is redrawn this often.
  static constexpr std::chrono::seconds kRedraw{1};

  // reporter must outlive the display. get_stats may be null (a link
  // library without statistics). json: "stats" events, never the table.
  StatusDisplay(const std::vector<std::string>& stations, Reporter* reporter,
                GetStatsFn get_stats, bool json,
                std::chrono::seconds interval);

  // Takes the terminal when standard output is one that takes the table.
  // Returns whether it did: then the event lines are not shown.
  bool Start();

  void OnMessage(const std::string& station,
                 const ReadMessage& message) override;
  void OnState(const std::string& station, int status,
               const std::string& reason, int64_t next_try_ms) override;
  void OnStillDown(const std::string& station, int status,
                   const std::string& reason, int64_t down_ms) override;

  // Shows the figures when they are due and, on the terminal, reads the
  // keys: q requests a stop, as Ctrl-C does. Call often (every few tens of
  // milliseconds) between polls.
  void Tick(const std::vector<StationStats>& polled);

  // Off the terminal the last figures; then the terminal as it was. Call
  // before UDrvClose, while the link library still has its records.
  void Finish(const std::vector<StationStats>& polled);

 private:
  StatusFrame Sample(const std::vector<StationStats>& polled,
                     StatusClock::time_point now);
  void Show(const StatusFrame& frame);

  Reporter* const reporter_;
  const GetStatsFn get_stats_;
  const bool json_;
  const std::chrono::seconds interval_;
  StatusModel model_;
  StatusScreen screen_;
  bool on_screen_ = false;
  bool colour_ = false;
  StatusClock::time_point next_show_;
};

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_STATUS_DISPLAY_H_
