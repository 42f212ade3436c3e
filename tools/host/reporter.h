// tcpmsg-host's output: one line per event, human-readable or JSON. Lines
// come from the host's thread and, for trace lines, from the link library's
// I/O thread; each is written whole and flushed under the reporter's lock,
// which is taken around nothing else.
//
// JSON lines, one object each, with "event" first:
//   {"event":"open","time":T,"driver":PATH,"version":V}
//   {"event":"info","time":T,"text":X}
//   {"event":"warning","time":T,"text":X}
//   {"event":"state","time":T,"station":S,"status":N,"meaning":M}
//     with ,"reason":R before the "}" where the link library said why
//   {"event":"message","time":T,"station":S,"number":N,"text":X}
//   {"event":"trace","time":T,"line":X}
//   {"event":"summary","station":S,"messages":N,"reconnects":N,
//    "seconds":F,"rate":F}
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

namespace tcpmsg_tools {

class Reporter : public PollObserver {
 public:
  ~Reporter() override = default;
  virtual void OnOpen(const std::string& driver_path,
                      const std::string& version) = 0;
  virtual void OnInfo(const std::string& line) = 0;
  virtual void OnWarning(const std::string& line) = 0;
  virtual void OnTrace(const std::string& line) = 0;
  virtual void OnSummary(const StationStats& station, double seconds) = 0;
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
