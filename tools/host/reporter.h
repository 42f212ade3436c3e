// tcpmsg-host's output: one line per event, human-readable or JSON. Lines
// come from the host's thread and, for trace lines, from the link library's
// I/O thread; each is written whole and flushed under the reporter's lock,
// which is taken around nothing else.
//
// JSON lines, one object each, with "event" and "time" first; the open
// event names the schema, 2:
//   {"event":"open","time":T,"schema":2,"driver":PATH,"version":V}
//   {"event":"info","time":T,"text":X}
//   {"event":"warning","time":T,"text":X}
//   {"event":"state","time":T,"station":S,"status":N,"meaning":M}
//     with ,"reason":R where the link library said why, and
//     ,"next_try_ms":N where it tells when it tries again
//   {"event":"still_down","time":T,"station":S,"status":N,"meaning":M,
//    "down_ms":N} with ,"reason":R before "down_ms" where known
//   {"event":"message","time":T,"station":S,"number":N,"text":X,
//    "presentation":P,"cut":B}
//   {"event":"trace","time":T,"text":X}
//   {"event":"stats","time":T,"station":S,...} as StatusRowJson() writes
//   {"event":"summary","time":T,"station":S,"messages":N,"reconnects":N,
//    "seconds":F,"rate":F,"status":N,"meaning":M,"ever_connected":B,
//    "connected_seconds":F,"connected_rate":F} with ,"reason":R after
//    "meaning" where known
// T is UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"; strings are escaped as JsonString
// says (bytes from 0x80 up as Latin-1 \u00XX). Human lines show control
// characters of texts as \xNN and pass every other byte through.

#ifndef TCPMSG_TOOLS_HOST_REPORTER_H_
#define TCPMSG_TOOLS_HOST_REPORTER_H_

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "link/vexlink.h"
#include "tools/host/link_events.h"
#include "tools/host/poller.h"
#include "tools/host/status_view.h"

namespace tcpmsg_tools {

// The "schema" of the JSON lines, raised when a field changes meaning or
// goes away.
constexpr int kJsonSchema = 2;

class Reporter : public PollObserver {
 public:
  ~Reporter() override = default;
  virtual void OnOpen(const std::string& driver_path,
                      const std::string& version) = 0;
  virtual void OnInfo(const std::string& line) = 0;
  virtual void OnWarning(const std::string& line) = 0;
  virtual void OnTrace(const std::string& line) = 0;
  // seconds: the run; connected_seconds: the station's time connected.
  virtual void OnSummary(const StationStats& station, double seconds,
                         double connected_seconds) = 0;
  // --status off a terminal: the figures of every station, as one block of
  // lines or one "stats" event per station.
  virtual void OnStatus(const StatusFrame& frame) = 0;
};

// Writes to out, which must outlive the reporter.
std::unique_ptr<Reporter> NewHumanReporter(std::FILE* out);
std::unique_ptr<Reporter> NewJsonReporter(std::FILE* out);

// Where tcpmsg-host's trace sink sends each line the link library routes
// to it: the link library's news to events (when not null), and every line
// to show (when not null, for --trace). Both must outlive the sink's
// installation.
struct TraceTap {
  LinkEventQueue* events = nullptr;
  Reporter* show = nullptr;
};

// A trace tap for VEXNETSetTraceTap, or a sink for VEXNETSetTraceSink;
// context is a TraceTap*. Runs on whichever thread traces, with the link
// library's trace lock held.
void VEXLINK_CALL TraceTapSink(const char* line, void* context);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_REPORTER_H_
