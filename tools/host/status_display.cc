/*
 * Feeds the poll's events into the status model and shows its figures. Start decides the mode:
 * with the terminal taken, events go to the model alone and the table is drawn; otherwise they
 * also go on to the reporter. Tick samples the model when a showing is due, and Finish ends either
 * mode.
 */
#include "tools/host/status_display.h"

#include <algorithm>
#include <cstdlib>

#include "tools/common/clock_text.h"
#include "tools/common/stop_signal.h"

namespace tcpmsg_tools {

// Tick's conditional uses kRedraw as an object, not just as a value, so before C++17 it needs this
// definition to link.
constexpr std::chrono::seconds StatusDisplay::kRedraw;

bool ReadLinkStats(GetStatsFn get_stats, std::vector<VexnetStats>* records) {
  records->clear();
  if (get_stats == nullptr) return false;
  constexpr int kRecordSize = static_cast<int>(sizeof(VexnetStats));
  // The first call, without a buffer, asks for the number of records; the second fills them.
  const int count = get_stats(nullptr, kRecordSize, 0);
  if (count < 0) return false;
  if (count == 0) return true;
  records->resize(static_cast<size_t>(count));
  std::fill(records->begin(), records->end(), VexnetStats{});
  const int filled = get_stats(records->data(), kRecordSize, count);
  if (filled < 0) {
    records->clear();
    return false;
  }
  // Endpoints that came or went between the two calls: the second count is
  // the truth, the first capacity the most that was filled.
  records->resize(static_cast<size_t>(std::min(filled, count)));
  return true;
}

// Off the terminal the first figures come after one full interval.
StatusDisplay::StatusDisplay(const std::vector<std::string>& stations,
                             Reporter* reporter, GetStatsFn get_stats,
                             bool json, std::chrono::seconds interval)
    : reporter_(reporter), get_stats_(get_stats), json_(json),
      interval_(interval), model_(stations, StatusClock::now()),
      next_show_(StatusClock::now() + interval) {}

bool StatusDisplay::Start() {
  // json_ is tested first, so with --json the terminal is never opened.
  if (json_ || !screen_.Open()) return false;
  on_screen_ = true;
  colour_ = UseColour(std::getenv("NO_COLOR"));
  // Makes the first Tick draw at once instead of after an interval.
  next_show_ = StatusClock::now();
  return true;
}

void StatusDisplay::OnMessage(const std::string& station,
                              const ReadMessage& message) {
  // The model is fed in both modes, since its figures are shown in both.
  model_.OnMessage(station, message.text, StatusClock::now());
  if (!on_screen_) reporter_->OnMessage(station, message);
}

void StatusDisplay::OnState(const std::string& station, int status,
                            const std::string& reason, int64_t next_try_ms) {
  model_.OnState(station, status, StatusClock::now());
  if (!on_screen_) reporter_->OnState(station, status, reason, next_try_ms);
}

void StatusDisplay::OnStillDown(const std::string& station, int status,
                                const std::string& reason, int64_t down_ms) {
  // The table shows the time down itself.
  if (!on_screen_) reporter_->OnStillDown(station, status, reason, down_ms);
}

void StatusDisplay::Tick(const std::vector<StationStats>& polled) {
  if (on_screen_ && screen_.QuitPressed()) RequestStop();
  const StatusClock::time_point now = StatusClock::now();
  if (now < next_show_) return;
  // Counted from now, not from the time it was due, so a late call causes no burst: with a 10 s
  // interval, figures due at 10 s but shown at 12 s come next at 22 s.
  next_show_ = now + (on_screen_ ? kRedraw : interval_);
  Show(Sample(polled, now));
}

void StatusDisplay::Finish(const std::vector<StationStats>& polled) {
  if (on_screen_) {
    screen_.Restore();
    // From here on events reach the reporter again, now that the table is gone.
    on_screen_ = false;
    return;
  }
  Show(Sample(polled, StatusClock::now()));
}

StatusFrame StatusDisplay::Sample(const std::vector<StationStats>& polled,
                                  StatusClock::time_point now) {
  std::vector<VexnetStats> records;
  // Null tells the model that there are no statistics, which differs from an empty list of
  // endpoints.
  const bool have = ReadLinkStats(get_stats_, &records);
  return model_.Sample(polled, have ? &records : nullptr, now);
}

void StatusDisplay::Show(const StatusFrame& frame) {
  if (!on_screen_) {
    reporter_->OnStatus(frame);
    return;
  }
  int lines = 24;
  int columns = 80;
  screen_.Size(&lines, &columns);
  // One column spare: a line that fills the last one leaves the cursor
  // pending a wrap, where clearing the line's end would take its last
  // character.
  screen_.Draw(StatusTable(frame, columns - 1, lines, colour_,
                           LocalTimeOfDay(std::chrono::system_clock::now())));
}

}  // namespace tcpmsg_tools
