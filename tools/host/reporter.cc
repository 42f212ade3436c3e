/*
 * Turns the poll's events, the trace lines and the run's figures into output, as text for people
 * or as JSON. Both reporters build a complete string first and then hand it to their LineWriter,
 * so no formatting is done under its lock. TraceTapSink is the way in for trace lines: it may run
 * on another thread than the poll, and it sends one line two ways, parsed into the event queue and
 * as text to a reporter's OnTrace.
 */
#include "tools/host/reporter.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "tools/common/clock_text.h"
#include "tools/common/json_text.h"
#include "tools/common/plain_text.h"

namespace tcpmsg_tools {
namespace {

double Rate(const StationStats& station, double seconds) {
  return seconds > 0 ? static_cast<double>(station.messages) / seconds : 0.0;
}

// "(status 10, refused)": the code, and the link library's reason if any.
std::string StatusDetail(int status, const std::string& reason) {
  std::string detail = "(status " + std::to_string(status);
  if (!reason.empty()) detail += ", " + Printable(reason);
  return detail + ")";
}

// A state as one phrase: "connected", "not connected (status 10, refused)".
std::string StateText(int status, const std::string& reason) {
  std::string text = StatusMeaning(status);
  // kStateUnknown is the host's own marker, not a code from the driver, so it gets no "(status
  // -1)"; "connected" needs no detail either.
  if (status != kStatusOk && status != kStateUnknown) {
    text += " " + StatusDetail(status, reason);
  }
  return text;
}

// Whole seconds, rounded.
std::string WholeSeconds(int64_t ms) { return std::to_string((ms + 500) / 1000); }

// Keeps a line, its newline and the flush together under one lock, so that two threads cannot mix
// their output. The FILE is borrowed and is not closed here.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    // Output to a pipe or file is normally buffered in blocks; without the flush a reader would
    // see events late, and a killed run would lose its last ones.
    std::fflush(out_);
  }

 private:
  std::mutex mu_;
  std::FILE* const out_;
};

// "13:17:29.123  127.0.0.1:4660  0001|PUMP ON"
class HumanReporter : public Reporter {
 public:
  explicit HumanReporter(std::FILE* out) : writer_(out) {}

  void OnOpen(const std::string& driver_path,
              const std::string& version) override {
    writer_.Write("driver " + driver_path + ", version " + version);
  }
  void OnInfo(const std::string& line) override { writer_.Write(line); }
  void OnWarning(const std::string& line) override {
    writer_.Write("warning: " + line);
  }
  void OnMessage(const std::string& station,
                 const ReadMessage& message) override {
    // The presentation already holds both number and text, so those fields are not used here. The
    // dots are added outside Printable and mark a value that may have lost its end.
    writer_.Write(Now() + "  " + station + "  " +
                  Printable(message.presentation) +
                  (message.cut ? "..." : ""));
  }
  void OnState(const std::string& station, int status,
               const std::string& reason, int64_t next_try_ms) override {
    std::string line = Now() + "  " + station + "  " + StateText(status, reason);
    // 0 is a real answer and is shown; only a negative value leaves the phrase out. Dividing by
    // 1000.0 keeps the fraction: 2500 ms gives "2.5 s".
    if (next_try_ms >= 0) {
      line += ", next try in " + Fixed(next_try_ms / 1000.0, 1) + " s";
    }
    writer_.Write(line);
  }
  void OnStillDown(const std::string& station, int status,
                   const std::string& reason, int64_t down_ms) override {
    // The meaning and the detail are fetched separately, not through StateText, because the time
    // stands between them: "still not connected after 30 s (status 10, refused)". WholeSeconds
    // rounds to the nearest second, so 29600 ms reads 30 and 29400 ms reads 29.
    writer_.Write(Now() + "  " + station + "  still " +
                  StatusMeaning(status) + " after " + WholeSeconds(down_ms) +
                  " s " + StatusDetail(status, reason));
  }
  void OnTrace(const std::string& line) override {
    writer_.Write(Now() + "  trace  " + Printable(line));
  }
  void OnSummary(const StationStats& station, double seconds,
                 double connected_seconds) override {
    // Two rates are given, over the whole run and over the connected time. 120 messages in a 60 s
    // run with 40 s connected give 2.0 and 3.0 messages/s.
    std::string line =
        station.name + ": " + std::to_string(station.messages) +
        (station.messages == 1 ? " message, " : " messages, ") +
        std::to_string(station.reconnects) +
        (station.reconnects == 1 ? " reconnect, " : " reconnects, ") +
        Fixed(Rate(station, seconds), 1) + " messages/s over " +
        Fixed(seconds, 1) + " s; ";
    if (station.ever_connected) {
      line += "connected " + Fixed(connected_seconds, 1) + " s (" +
              Fixed(Rate(station, connected_seconds), 1) + " messages/s)";
    } else {
      line += "never connected";
    }
    writer_.Write(line + "; last " +
                  StateText(station.status, station.reason));
  }
  void OnStatus(const StatusFrame& frame) override {
    std::string block = StatusBlock(frame, Now());
    // The writer ends the block's last line.
    if (!block.empty() && block.back() == '\n') block.pop_back();
    // The whole block goes out in one Write, so a trace line from another thread cannot land
    // between its rows.
    writer_.Write(block);
  }

 private:
  // Takes the wall clock, since people read it as time of day; the poller measures durations with
  // its own steady clock, so a change of system time does not distort them.
  static std::string Now() {
    return LocalTimeOfDay(std::chrono::system_clock::now());
  }
  LineWriter writer_;
};

// Each line is built in the same way: Head opens the object, every further field brings its own
// leading comma, and the method adds the closing brace. A new event must keep to this or its line
// is not valid JSON.
class JsonReporter : public Reporter {
 public:
  explicit JsonReporter(std::FILE* out) : writer_(out) {}

  void OnOpen(const std::string& driver_path,
              const std::string& version) override {
    writer_.Write(Head("open") + ",\"schema\":" + std::to_string(kJsonSchema) +
                  ",\"driver\":" + JsonString(driver_path) +
                  ",\"version\":" + JsonString(version) + "}");
  }
  void OnInfo(const std::string& line) override {
    writer_.Write(Head("info") + ",\"text\":" + JsonString(line) + "}");
  }
  void OnWarning(const std::string& line) override {
    writer_.Write(Head("warning") + ",\"text\":" + JsonString(line) + "}");
  }
  void OnMessage(const std::string& station,
                 const ReadMessage& message) override {
    // The number is written in decimal while the presentation keeps its hexadecimal form:
    // "001F|PUMP ON" goes with "number":31.
    writer_.Write(Head("message") + ",\"station\":" + JsonString(station) +
                  ",\"number\":" + std::to_string(message.number) +
                  ",\"text\":" + JsonString(message.text) +
                  ",\"presentation\":" + JsonString(message.presentation) +
                  ",\"cut\":" + (message.cut ? "true" : "false") + "}");
  }
  void OnState(const std::string& station, int status,
               const std::string& reason, int64_t next_try_ms) override {
    // An unknown next try leaves the field out instead of writing -1, so readers must test for its
    // presence.
    writer_.Write(Head("state") + ",\"station\":" + JsonString(station) +
                  State(status, reason) +
                  (next_try_ms >= 0
                       ? ",\"next_try_ms\":" + std::to_string(next_try_ms)
                       : std::string()) +
                  "}");
  }
  void OnStillDown(const std::string& station, int status,
                   const std::string& reason, int64_t down_ms) override {
    writer_.Write(Head("still_down") + ",\"station\":" + JsonString(station) +
                  State(status, reason) +
                  ",\"down_ms\":" + std::to_string(down_ms) + "}");
  }
  void OnTrace(const std::string& line) override {
    writer_.Write(Head("trace") + ",\"text\":" + JsonString(line) + "}");
  }
  void OnSummary(const StationStats& station, double seconds,
                 double connected_seconds) override {
    // A connected_rate of 0 can mean a silent station or one that never connected; ever_connected
    // tells the two apart.
    writer_.Write(Head("summary") + ",\"station\":" +
                  JsonString(station.name) +
                  ",\"messages\":" + std::to_string(station.messages) +
                  ",\"reconnects\":" + std::to_string(station.reconnects) +
                  ",\"seconds\":" + Fixed(seconds, 3) +
                  ",\"rate\":" + Fixed(Rate(station, seconds), 3) +
                  State(station.status, station.reason) +
                  ",\"ever_connected\":" +
                  (station.ever_connected ? "true" : "false") +
                  ",\"connected_seconds\":" + Fixed(connected_seconds, 3) +
                  ",\"connected_rate\":" +
                  Fixed(Rate(station, connected_seconds), 3) + "}");
  }
  void OnStatus(const StatusFrame& frame) override {
    // Unlike the text block, each row is a line of its own with its own time, so trace lines may
    // come between rows. A frame without rows writes nothing.
    for (const StatusRow& row : frame.rows) {
      writer_.Write(Head("stats") + StatusRowJson(row) + "}");
    }
  }

 private:
  // ,"status":N,"meaning":M and ,"reason":R where known.
  static std::string State(int status, const std::string& reason) {
    // A station with no status yet is written as status -1, meaning "unknown"; this can occur in a
    // summary.
    return ",\"status\":" + std::to_string(status) +
           ",\"meaning\":" + JsonString(StatusMeaning(status)) +
           (reason.empty() ? std::string()
                           : ",\"reason\":" + JsonString(reason));
  }
  // Leaves the object open for the caller to go on. The event name is inserted without escaping,
  // so it must be a plain literal.
  static std::string Head(const char* event) {
    return std::string("{\"event\":\"") + event + "\",\"time\":\"" +
           UtcTimestamp(std::chrono::system_clock::now()) + "\"";
  }
  LineWriter writer_;
};

}  // namespace

std::unique_ptr<Reporter> NewHumanReporter(std::FILE* out) {
  return std::make_unique<HumanReporter>(out);
}

std::unique_ptr<Reporter> NewJsonReporter(std::FILE* out) {
  return std::make_unique<JsonReporter>(out);
}

void VEXLINK_CALL TraceTapSink(const char* line, void* context) {
  if (line == nullptr || context == nullptr) return;
  const TraceTap* tap = static_cast<const TraceTap*>(context);
  // Most lines are the driver's: those cost nothing without --trace.
  const bool from_link = std::strncmp(line, "vexlink ", 8) == 0;
  if (!from_link && tap->show == nullptr) return;
  try {
    const std::string text(line);
    LinkEvent event;
    // A link line that does not parse as an event is not queued, but is still shown below. The
    // event is moved into the queue; the text stays whole for OnTrace.
    if (from_link && tap->events != nullptr && ParseLinkEvent(text, &event)) {
      tap->events->Push(std::move(event));
    }
    if (tap->show != nullptr) tap->show->OnTrace(text);
  } catch (...) {
    // Nothing may unwind into the link library; a line that could not be
    // handled (out of memory) is lost.
  }
}

}  // namespace tcpmsg_tools
