/*
 * Gathers what is known about each station into a frame of rows and renders that frame as a
 * terminal table, a plain text block or JSON members. StatusModel remembers what OnMessage() and
 * OnState() report; Sample() joins this with the polled counters and any link library records,
 * then sorts and totals the rows. The renderers only read the finished frame and share the column
 * and cell helpers. Unknown figures travel as negative numbers and become "-" or null only when
 * rendered. Sample() also extends the rate history, so each call influences later rates.
 */
#include "tools/host/status_view.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "tools/common/json_text.h"
#include "tools/common/plain_text.h"

namespace tcpmsg_tools {
namespace {

constexpr char kStarting[] = "starting";
constexpr char kGreen[] = "\x1b[32m";
constexpr char kYellow[] = "\x1b[33m";
constexpr char kRed[] = "\x1b[31m";
constexpr char kReset[] = "\x1b[0m";

// Column widths; the station and reason columns grow with their texts up
// to a cap, and the last message takes what is left of the line.
constexpr size_t kMaxStationWidth = 32;
constexpr size_t kMaxReasonWidth = 20;

// True when the record holds field (at offset, of size bytes): a library
// built with a shorter record leaves the fields after its own out.
bool Holds(const VexnetStats& record, size_t offset, size_t size) {
  // A negative size is refused before the cast, which would turn it into a huge one. For a field
  // of 4 bytes at offset 40, a size of 44 is enough and 43 is not.
  return record.size >= 0 && static_cast<size_t>(record.size) >= offset + size;
}
// A macro because offsetof and sizeof need the field's name, which a function cannot take as an
// argument.
#define TCPMSG_HOLDS(record, field) \
  Holds(record, offsetof(VexnetStats, field), sizeof(VexnetStats::field))

// The record's host text, terminated within its array whatever the
// library wrote.
std::string RecordHost(const VexnetStats& record) {
  size_t n = 0;
  while (n < sizeof record.host && record.host[n] != '\0') ++n;
  return std::string(record.host, n);
}

std::string RecordReason(const VexnetStats& record) {
  size_t n = 0;
  while (n < sizeof record.reason && record.reason[n] != '\0') ++n;
  return std::string(record.reason, n);
}

int64_t Millis(StatusClock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

const char* StateColour(const StatusRow& row) {
  switch (row.trouble) {
    case Trouble::kNone: return kGreen;
    case Trouble::kPaused: return kYellow;
    // This compares with the text LinkStateName() returns, so rewording it there would turn
    // connecting rows red.
    case Trouble::kDown: return row.state == "connecting" ? kYellow : kRed;
  }
  return kRed;
}

std::string Count(int64_t value) {
  return value < 0 ? "-" : std::to_string(value);
}

std::string PausedText(int paused) {
  return paused < 0 ? "-" : paused ? "yes" : "no";
}

std::string FramingText(int framing) {
  switch (framing) {
    case VEXNET_FRAMING_BLOCKS: return "blocks";
    case VEXNET_FRAMING_LINES: return "lines";
    default: return "-";
  }
}

// One line of the table as cells, cut to a width counted in visible
// characters: colour sequences take no columns.
class TableLine {
 public:
  explicit TableLine(size_t width) : width_(width) {}

  // Cells are added until the width is used up, and later ones are dropped: with width 10 and 8
  // used, the next cell keeps 2 characters. The text is cut before the colour is wrapped around
  // it, so a cut can never lose the reset sequence and let the colour run on.
  void Add(const std::string& text, const char* colour = nullptr) {
    if (used_ >= width_) return;
    const std::string cut = text.substr(0, width_ - used_);
    if (colour != nullptr && !cut.empty()) {
      out_ += colour + cut + kReset;
    } else {
      out_ += cut;
    }
    used_ += cut.size();
  }

  const std::string& text() const { return out_; }

 private:
  const size_t width_;
  size_t used_ = 0;
  std::string out_;
};

// The result is exactly width long, which keeps the columns aligned: "not connected" at width 8
// becomes "not con~".
std::string PadRight(const std::string& text, size_t width) {
  if (text.size() > width) {
    // A cut text ends in '~', so it cannot be taken for the whole.
    return width == 0 ? std::string() : text.substr(0, width - 1) + "~";
  }
  return text + std::string(width - text.size(), ' ');
}

// Unlike PadRight(), this never cuts: a figure too wide for its column pushes the rest of the line
// right instead of losing digits.
std::string PadLeft(const std::string& text, size_t width) {
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}

// The defaults are the lengths of the titles STATION and REASON, so the titles fit even when there
// are no rows.
struct Columns {
  size_t station = 7;
  size_t reason = 6;
};

// The titles and the widths of the fixed columns after the reason.
struct Column {
  const char* title;
  size_t width;
};
// The order must match the figures array in AddRow(), which takes its widths from here by index. A
// column added to one must be added to the other at the same place.
constexpr Column kFigures[] = {
    {"IN STATE", 8}, {"NEXT TRY", 8}, {"RECONN", 6}, {"MESSAGES", 8},
    {"MSG/S", 7},    {"UNREAD", 6},   {"PAUSED", 6}, {"FRAMING", 7},
    {"AGE", 6},
};
constexpr size_t kStateWidth = 13;  // "not connected"
constexpr char kGap[] = "  ";

// Reasons are measured after Printable(), since that is the form AddRow() prints and its length
// may differ from the raw text. The caps serve the screen table; StatusBlock() asks for full
// widths.
Columns Widths(const StatusFrame& frame, bool capped) {
  Columns columns;
  for (const StatusRow& row : frame.rows) {
    columns.station = std::max(columns.station, row.station.size());
    columns.reason =
        std::max(columns.reason, Printable(row.reason).size());
  }
  if (capped) {
    columns.station = std::min(columns.station, kMaxStationWidth);
    columns.reason = std::min(columns.reason, kMaxReasonWidth);
  }
  return columns;
}

void AddTitles(const Columns& columns, TableLine* line) {
  line->Add(PadRight("STATION", columns.station) + kGap);
  line->Add(PadRight("STATE", kStateWidth) + kGap);
  line->Add(PadRight("REASON", columns.reason) + kGap);
  for (const Column& column : kFigures) {
    line->Add(PadLeft(column.title, column.width) + kGap);
  }
  line->Add("LAST MESSAGE");
}

void AddRow(const StatusRow& row, const Columns& columns, bool colour,
            TableLine* line) {
  line->Add(PadRight(row.station, columns.station) + kGap);
  // The gap is added separately so that the colour covers the padded state alone.
  line->Add(PadRight(row.state, kStateWidth),
            colour ? StateColour(row) : nullptr);
  line->Add(kGap);
  line->Add(PadRight(row.reason.empty() ? "-" : Printable(row.reason),
                     columns.reason) +
            kGap);
  const std::string figures[] = {
      ShortDuration(row.state_ms),
      ShortDuration(row.next_try_ms),
      std::to_string(row.reconnects),
      std::to_string(row.messages),
      Fixed(row.rate, 1),
      Count(row.unread),
      PausedText(row.paused),
      FramingText(row.framing),
      ShortDuration(row.last_age_ms),
  };
  for (size_t i = 0; i < sizeof figures / sizeof figures[0]; ++i) {
    line->Add(PadLeft(figures[i], kFigures[i].width) + kGap);
  }
  line->Add(row.has_last ? Printable(row.last_text) : "-");
}

std::string Header(const StatusFrame& frame, const std::string& clock_text) {
  std::string text = clock_text + "  " + std::to_string(frame.rows.size()) +
                     (frame.rows.size() == 1 ? " station" : " stations");
  // The first state is led by a colon and later ones by a comma, giving "2 stations: 1 connected,
  // 1 retrying". With no states, neither is written.
  std::string states;
  for (const auto& entry : frame.by_state) {
    states += (states.empty() ? ": " : ", ") + std::to_string(entry.second) +
              " " + entry.first;
  }
  text += states + "   " + Fixed(frame.rate, 1) + " messages/s   " +
          (frame.unread < 0 ? std::string("-") : std::to_string(frame.unread)) +
          " unread";
  if (!frame.link_stats) text += "   (no link statistics)";
  return text;
}

std::string JsonSeconds(int64_t ms) {
  return ms < 0 ? "null" : Fixed(static_cast<double>(ms) / 1000.0, 3);
}

}  // namespace

// Before C++17 a static constexpr member needs this definition once it is bound to a reference, as
// the duration comparison in Sample() does.
constexpr std::chrono::seconds StatusModel::kRateWindow;

// The sample of zero messages at start gives the first Sample() something to measure against: 10
// messages polled 2 s after start already show as 5 per second.
StatusModel::StatusModel(const std::vector<std::string>& stations,
                         StatusClock::time_point start) {
  for (const std::string& name : stations) {
    Seen& seen = seen_[name];
    seen.since = start;
    seen.samples.emplace_back(start, 0);
  }
}

void StatusModel::OnMessage(const std::string& station,
                            const std::string& text,
                            StatusClock::time_point now) {
  Seen& seen = seen_[station];
  seen.has_last = true;
  seen.last_text = text;
  seen.last_at = now;
}

// A repeated failure status leaves since alone, so the time in state runs from its first report:
// the same failure reported at 10 s and again at 40 s shows as 50 s when sampled at 60 s.
void StatusModel::OnState(const std::string& station, int status,
                          StatusClock::time_point now) {
  Seen& seen = seen_[station];
  // A new connection is a new connected state; a new reason for the same
  // status is not a new state.
  if (status != seen.status || status == kStatusOk) seen.since = now;
  seen.status = status;
}

StatusFrame StatusModel::Sample(const std::vector<StationStats>& polled,
                                const std::vector<VexnetStats>* link,
                                StatusClock::time_point now) {
  // Keys have the form host:port and must equal the station's endpoint text exactly for the record
  // to be found. The values point into *link, so they hold only during this call. If two records
  // share an endpoint, the later one wins.
  std::map<std::string, const VexnetStats*> by_endpoint;
  if (link != nullptr) {
    for (const VexnetStats& record : *link) {
      if (!TCPMSG_HOLDS(record, state)) continue;
      by_endpoint[RecordHost(record) + ":" + std::to_string(record.port)] =
          &record;
    }
  }

  StatusFrame frame;
  frame.link_stats = link != nullptr;
  // The sum has to start at 0, because the struct's default of -1 means unknown and would stick
  // through the loop below.
  frame.unread = 0;
  for (const StationStats& station : polled) {
    Seen& seen = seen_[station.name];
    StatusRow row;
    row.station = station.name;
    row.messages = station.messages;
    row.reconnects = station.reconnects;
    row.has_last = seen.has_last;
    if (seen.has_last) {
      row.last_text = seen.last_text;
      row.last_age_ms = Millis(now - seen.last_at);
    }

    seen.samples.emplace_back(now, station.messages);
    // Samples are dropped from the front while the second one is already a full window old, so the
    // front one spans the window as closely as possible. With samples at 0, 2, 4, 6 and 8 s and
    // now at 10 s, those at 0 and 2 go and the rate is taken over the 6 s since 4. At least two
    // samples stay, however far apart the calls are.
    while (seen.samples.size() > 2 &&
           now - seen.samples[1].first >= kRateWindow) {
      seen.samples.pop_front();
    }
    const double span = std::chrono::duration<double>(
                            now - seen.samples.front().first).count();
    // Without these checks two samples at the same instant would divide by zero, and a counter
    // that went back would wrap, being unsigned. In both cases the rate stays 0.
    if (span > 0 && station.messages >= seen.samples.front().second) {
      row.rate =
          static_cast<double>(station.messages - seen.samples.front().second) /
          span;
    }

    const auto found = by_endpoint.find(station.endpoint);
    // A link record, when there is one, decides state, reason and trouble. Without it the row
    // falls back on the polled status and on the time OnState() noted.
    if (found != by_endpoint.end()) {
      const VexnetStats& record = *found->second;
      row.state = LinkStateName(record.state);
      row.trouble = record.state == VEXNET_STATE_CONNECTED ? Trouble::kNone
                    : record.state == VEXNET_STATE_PAUSED  ? Trouble::kPaused
                                                           : Trouble::kDown;
      // Once up again, the last failure is history.
      if (row.trouble == Trouble::kDown && TCPMSG_HOLDS(record, reason)) {
        row.reason = RecordReason(record);
      }
      if (TCPMSG_HOLDS(record, state_ms)) row.state_ms = record.state_ms;
      // Any negative value from the library leaves the row's own -1 in place, so there is one mark
      // for no next try.
      if (TCPMSG_HOLDS(record, next_try_ms) && record.next_try_ms >= 0) {
        row.next_try_ms = record.next_try_ms;
      }
      if (TCPMSG_HOLDS(record, held_texts)) {
        row.unread = static_cast<int64_t>(record.held_texts);
      }
      row.paused = record.state == VEXNET_STATE_PAUSED ? 1 : 0;
      if (TCPMSG_HOLDS(record, framing)) row.framing = record.framing;
    } else {
      row.state = station.status == kStateUnknown
                      ? std::string(kStarting)
                      : StatusMeaning(station.status);
      row.trouble =
          station.status == kStatusOk ? Trouble::kNone : Trouble::kDown;
      row.reason = station.reason;
      // Before the first OnState(), since does not mark a reported state, so the time is left
      // unknown.
      if (seen.status != kStateUnknown) row.state_ms = Millis(now - seen.since);
      // The latest read that found the queue empty is all the driver's
      // status codes tell about what waits.
      if (station.queue_empty) row.unread = 0;
    }

    frame.rate += row.rate;
    // One unknown count makes the total unknown for good: 3, -1 and 4 give -1, not 7, which would
    // pass for a full count.
    if (row.unread < 0 || frame.unread < 0) {
      frame.unread = -1;
    } else {
      frame.unread += row.unread;
    }
    frame.rows.push_back(std::move(row));
  }

  // Trouble first; within it the longest silent, then by name. Silence is
  // compared in whole seconds, as shown, so rows that talk steadily keep
  // their order by name.
  auto silence = [](const StatusRow& row) {
    // A station never heard from counts as the longest silent. Ages of 1200 and 1900 ms both
    // become 1, a tie that the name then settles.
    return row.has_last ? row.last_age_ms / 1000
                        : std::numeric_limits<int64_t>::max();
  };
  std::stable_sort(frame.rows.begin(), frame.rows.end(),
                   [&](const StatusRow& a, const StatusRow& b) {
                     // This relies on the enum's numbering, where kDown is the smallest value and
                     // so sorts to the top.
                     if (a.trouble != b.trouble) return a.trouble < b.trouble;
                     const int64_t sa = silence(a);
                     const int64_t sb = silence(b);
                     if (sa != sb) return sa > sb;
                     return a.station < b.station;
                   });

  // These texts must match those of LinkStateName() and kStarting, since the counts are looked up
  // by text. A state missing from the list is still counted, but comes after these.
  static const char* const kOrder[] = {
      "connected", "paused", "connecting", "retrying",
      "ended",     "not connected", kStarting};
  std::map<std::string, size_t> counts;
  for (const StatusRow& row : frame.rows) ++counts[row.state];
  for (const char* state : kOrder) {
    const auto it = counts.find(state);
    if (it == counts.end()) continue;
    frame.by_state.emplace_back(it->first, it->second);
    // Erasing what has been listed leaves only the unlisted states for the loop below, which adds
    // them in the map's alphabetical order.
    counts.erase(it);
  }
  for (const auto& rest : counts) frame.by_state.push_back(rest);
  return frame;
}

std::string LinkStateName(int state) {
  switch (state) {
    case VEXNET_STATE_CONNECTING: return "connecting";
    case VEXNET_STATE_CONNECTED: return "connected";
    case VEXNET_STATE_RETRYING: return "retrying";
    case VEXNET_STATE_PAUSED: return "paused";
    case VEXNET_STATE_ENDED: return "ended";
    // A value without a name keeps its number in the text, so different unknown states are counted
    // apart in by_state.
    default: return "state " + std::to_string(state);
  }
}

std::string ShortDuration(int64_t ms) {
  if (ms < 0) return "-";
  char text[32];
  if (ms < 10000) {
    std::snprintf(text, sizeof text, "%.1fs", static_cast<double>(ms) / 1000);
    return text;
  }
  // From here on the two largest units are shown and the remainder is dropped, not rounded:
  // 7439000 ms is 7439 s, which is 2 h, 3 min and 59 s, and gives "2h03m".
  const int64_t s = ms / 1000;
  if (s < 60) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(s));
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lldm%02llds",
                  static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  } else if (s < 86400) {
    std::snprintf(text, sizeof text, "%lldh%02lldm",
                  static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
  } else {
    std::snprintf(text, sizeof text, "%lldd%02lldh",
                  static_cast<long long>(s / 86400),
                  static_cast<long long>(s % 86400 / 3600));
  }
  return text;
}

bool UseColour(const char* no_color) {
  return no_color == nullptr || no_color[0] == '\0';
}

std::vector<std::string> StatusTable(const StatusFrame& frame, int width,
                                     int height, bool colour,
                                     const std::string& clock_text) {
  std::vector<std::string> lines;
  // Checked before the casts below, where a negative size would become a huge unsigned one.
  if (width <= 0 || height <= 0) return lines;
  const size_t cut = static_cast<size_t>(width);
  const Columns columns = Widths(frame, true);

  TableLine header(cut);
  header.Add(Header(frame, clock_text));
  lines.push_back(header.text());
  if (height < 2) return lines;
  TableLine titles(cut);
  AddTitles(columns, &titles);
  lines.push_back(titles.text());

  // lines holds the header and titles here and height is at least 2, so this cannot wrap. A height
  // of 10 leaves room for 8: 8 rows are all shown, while 12 rows give 7 and "+5 more". At height 2
  // the room is 0, and the table ends after the titles.
  const size_t room = static_cast<size_t>(height) - lines.size();
  const size_t total = frame.rows.size();
  // Every row when they fit; otherwise one line less, for "+N more".
  const size_t shown = total <= room ? total : (room > 0 ? room - 1 : 0);
  for (size_t i = 0; i < shown; ++i) {
    TableLine line(cut);
    AddRow(frame.rows[i], columns, colour, &line);
    lines.push_back(line.text());
  }
  if (shown < total && room > 0) {
    TableLine more(cut);
    more.Add("+" + std::to_string(total - shown) + " more");
    lines.push_back(more.text());
  }
  return lines;
}

std::string StatusBlock(const StatusFrame& frame,
                        const std::string& clock_text) {
  // With the largest width there is, TableLine never cuts, so the block can share AddTitles() and
  // AddRow() with the screen table.
  constexpr size_t kUncut = std::numeric_limits<size_t>::max();
  const Columns columns = Widths(frame, false);
  std::string block = Header(frame, clock_text) + "\n";
  TableLine titles(kUncut);
  AddTitles(columns, &titles);
  block += titles.text() + "\n";
  for (const StatusRow& row : frame.rows) {
    TableLine line(kUncut);
    AddRow(row, columns, false, &line);
    block += line.text() + "\n";
  }
  return block;
}

// The result is not a complete object: the caller supplies the braces and at least one member
// before the leading comma. Negative figures, an empty reason and an absent last message become
// null, while rate, messages and reconnects are written as numbers in every case.
std::string StatusRowJson(const StatusRow& row) {
  std::string json = ",\"station\":" + JsonString(row.station) +
                     ",\"state\":" + JsonString(row.state) + ",\"reason\":" +
                     (row.reason.empty() ? "null" : JsonString(row.reason)) +
                     ",\"state_seconds\":" + JsonSeconds(row.state_ms) +
                     ",\"next_try_seconds\":" + JsonSeconds(row.next_try_ms) +
                     ",\"reconnects\":" + std::to_string(row.reconnects) +
                     ",\"messages\":" + std::to_string(row.messages) +
                     ",\"rate\":" + Fixed(row.rate, 3) + ",\"unread\":" +
                     (row.unread < 0 ? "null" : std::to_string(row.unread)) +
                     ",\"paused\":" +
                     (row.paused < 0 ? "null" : row.paused ? "true" : "false") +
                     ",\"framing\":" +
                     (row.framing < 0 ? std::string("null")
                                      : JsonString(FramingText(row.framing))) +
                     ",\"last_message\":" +
                     (row.has_last ? JsonString(row.last_text) : "null") +
                     ",\"last_message_seconds\":" +
                     JsonSeconds(row.last_age_ms);
  return json;
}

}  // namespace tcpmsg_tools
