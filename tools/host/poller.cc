#include "tools/host/poller.h"

#include <cstring>
#include <utility>

#include "tools/host/station_endpoint.h"

namespace tcpmsg_tools {
namespace {

// The item of every read: the driver hands each value of a group the same
// message whatever its address, so a group of one value is enough.
const char* const kAddresses[] = {"1"};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool SplitPresentation(const std::string& value, uint32_t* number,
                       std::string* text) {
  const size_t bar = value.find('|');
  // 8 hex digits are the most a 32-bit message number takes.
  if (bar == std::string::npos || bar == 0 || bar > 8) {
    *number = 0;
    *text = value;
    return false;
  }
  uint32_t parsed = 0;
  for (size_t i = 0; i < bar; ++i) {
    const int digit = HexDigit(value[i]);
    if (digit < 0) {
      *number = 0;
      *text = value;
      return false;
    }
    parsed = parsed * 16 + static_cast<uint32_t>(digit);
  }
  *number = parsed;
  *text = value.substr(bar + 1);
  return true;
}

std::string StatusMeaning(int status) {
  switch (status) {
    case kStatusOk: return "connected";
    case kStatusNotConnected: return "not connected";
    case kStatusBadHeader: return "bad header";
    case kStateUnknown: return "unknown";
    default: return "status " + std::to_string(status);
  }
}

Poller::Poller(const DriverApi& api, const std::vector<std::string>& stations,
               const std::string& header, PollObserver* observer,
               LinkEventQueue* link_events, std::function<bool()> should_stop)
    : api_(api), header_(header), observer_(observer),
      link_events_(link_events), should_stop_(std::move(should_stop)) {
  for (const std::string& name : stations) {
    StationStats station;
    station.name = name;
    station.endpoint = StationEndpoint(name);
    by_endpoint_[station.endpoint].push_back(stats_.size());
    stats_.push_back(station);
  }
}

uint64_t Poller::PollOnce(uint64_t budget) {
  uint64_t delivered = 0;
  for (StationStats& station : stats_) {
    if (delivered >= budget || Stopping()) return delivered;
    delivered += PollStation(&station, budget - delivered);
  }
  if (delivered >= budget || Stopping()) return delivered;
  api_.UDrvOnIdle();
  SayStillDown();
  return delivered;
}

PollClock::duration Poller::ConnectedTime(const StationStats& station) const {
  PollClock::duration total = station.connected_before;
  if (station.status == kStatusOk) total += now_() - station.since;
  return total;
}

uint64_t Poller::PollStation(StationStats* station, uint64_t budget) {
  uint64_t delivered = 0;
  for (int round = 0; round < kMaxMessagesPerPoll && delivered < budget;
       ++round) {
    if (Stopping()) return delivered;
    int status = kStatusOk;
    const int started = api_.UDrvReadGroupStart(
        station->name.c_str(), header_.c_str(), kAddresses, 1, &status);
    // What the link library traced during the start explains its status,
    // so it comes first: a refused connect is one state line, with reason.
    TakeLinkEvents();
    SetStatus(station, started != 0 ? kStatusOk : status);
    // A start refused for its header did not make this station the current
    // one, so a finish would serve another. One that found the station not
    // connected did, and its finish still hands out what arrived before
    // the connection was lost.
    if (started == 0 && status != kStatusNotConnected) return delivered;

    DriverValue value;
    std::memset(&value, 0, sizeof value);
    status = kStatusOk;
    const int finished = api_.UDrvReadGroupFinish(&value, 1, &status);
    if (finished == 0 || status != kStatusOk) {
      // Nothing queued: the status tells whether the station is connected.
      station->queue_empty = true;
      SetStatus(station, status);
      return delivered;
    }
    // The area is zero-filled and holds at most 81 bytes of presentation,
    // so it is terminated; strnlen only guards a driver that overruns.
    ReadMessage message;
    message.presentation.assign(value.value,
                                strnlen(value.value, sizeof value.value));
    message.cut = message.presentation.size() >= kPresentationChars;
    SplitPresentation(message.presentation, &message.number, &message.text);
    station->queue_empty = false;
    ++station->messages;
    ++delivered;
    observer_->OnMessage(station->name, message);
  }
  return delivered;
}

void Poller::TakeLinkEvents() {
  if (link_events_ == nullptr) return;
  for (const LinkEvent& event : link_events_->Take()) {
    const auto named = by_endpoint_.find(event.endpoint);
    if (named == by_endpoint_.end()) continue;
    // Two names of one endpoint share its connection, and its news.
    for (size_t i : named->second) ApplyLinkEvent(&stats_[i], event);
  }
}

void Poller::ApplyLinkEvent(StationStats* station, const LinkEvent& event) {
  switch (event.kind) {
    case LinkEvent::Kind::kConnected:
      if (event.handle == station->handle) return;
      if (station->handle_pending && station->status == kStatusOk) {
        // The line of the connection that a status 0 has shown already.
        station->handle = event.handle;
        station->handle_pending = false;
        return;
      }
      station->handle = event.handle;
      station->handle_pending = false;
      NewConnection(station);
      return;
    case LinkEvent::Kind::kEnded:
      if (station->handle != 0 && event.handle != station->handle) return;
      station->handle = 0;
      station->handle_pending = false;
      SetNotConnected(station, event.reason);
      return;
    case LinkEvent::Kind::kFailed:
      SetNotConnected(station, event.reason);
      return;
  }
}

void Poller::SetStatus(StationStats* station, int status) {
  if (station->status == status) return;
  if (status == kStatusOk) {
    NewConnection(station);
    station->handle_pending = true;
    return;
  }
  LeaveState(station, status);
  station->status = status;
  station->reason.clear();
  SayState(*station);
}

void Poller::SetNotConnected(StationStats* station, const std::string& reason) {
  if (station->status == kStatusNotConnected && station->reason == reason) {
    return;
  }
  LeaveState(station, kStatusNotConnected);
  // The state line says it: the next "still" line is due a period later.
  station->said_down = now_();
  station->status = kStatusNotConnected;
  station->reason = reason;
  SayState(*station);
}

void Poller::NewConnection(StationStats* station) {
  if (station->ever_connected) ++station->reconnects;
  station->ever_connected = true;
  LeaveState(station, kStatusOk);
  station->status = kStatusOk;
  station->reason.clear();
  SayState(*station);
}

void Poller::LeaveState(StationStats* station, int status) {
  const PollClock::time_point now = now_();
  if (station->status == kStatusOk) {
    station->connected_before += now - station->since;
  }
  // A connection made again between two polls, or a new reason for being
  // down, goes on with the same span.
  if (station->status == status && status != kStatusOk) return;
  station->since = now;
  station->said_down = now;
}

void Poller::SayState(const StationStats& station) {
  int64_t next_try_ms = -1;
  if (station.status == kStatusNotConnected && next_try_) {
    next_try_ms = next_try_(station.endpoint);
  }
  observer_->OnState(station.name, station.status, station.reason,
                     next_try_ms);
}

void Poller::SayStillDown() {
  const PollClock::time_point now = now_();
  for (StationStats& station : stats_) {
    if (station.status != kStatusNotConnected) continue;
    if (now - station.said_down < kStillDownEvery) continue;
    station.said_down = now;
    const auto down = std::chrono::duration_cast<std::chrono::milliseconds>(
        now - station.since);
    observer_->OnStillDown(station.name, station.status, station.reason,
                           down.count());
  }
}

}  // namespace tcpmsg_tools
