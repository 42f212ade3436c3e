/*
 * Answers each host call with the result the host must get, from a list of stations and a scripted
 * network. Read and write starts find or add a station by name, and Connect gives it a handle;
 * reception goes the other way, from the handle to its first holder, whose queue ReadFinish then
 * empties. Several stations can hold one handle, so activity, silence and dropping are handled for
 * all its holders together. Stations are only added at the back, which keeps the position that
 * ReadStart stores for ReadFinish valid.
 */
#include "fuzz/host_model.h"

#include <algorithm>
#include <cstdio>

namespace tcpmsg {
namespace fuzz {
namespace {

constexpr size_t kReceiveBuffer = 512;
constexpr size_t kPresentationMax = 80;

int32_t Decimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() &&
         std::string(" \t\n\v\f\r").find(text[i]) != std::string::npos)
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The cap at 4294967296 on every digit keeps the next multiplication within 64 bits and still
    // lies outside the int32 range, so 99999999999 ends as 2147483647 and its negative as
    // -2147483648.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 32);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

char HeaderDirection(const std::string& header) {
  if (header.size() < 2 || (header[1] != 'X' && header[1] != 'x')) return 0;
  if (header[0] == 'T' || header[0] == 't') return 'T';
  if (header[0] == 'R' || header[0] == 'r') return 'R';
  return 0;
}

std::string Presentation(uint32_t number, const std::string& text) {
  char head[16];
  // Four digits is a minimum: 26 gives "001A|" and leaves 75 characters for the text, 65536 gives
  // "10000|" and leaves 74.
  std::snprintf(head, sizeof head, "%04X|", static_cast<unsigned>(number));
  std::string out = head + text.substr(0, text.find('\0'));
  if (out.size() > kPresentationMax) out.resize(kPresentationMax);
  return out;
}

ScriptedNetwork::Endpoint EndpointOf(const std::string& name) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return {name, 4660};
  return {name.substr(0, colon), Decimal(name.substr(colon + 1))};
}

// --- Lifecycle ---

void HostModel::Open(const Config& config) {
  config_ = config;
  network_.Init();
}

void HostModel::Close() {
  for (Station& s : stations_) {
    if (s.handle == nullptr) continue;
    network_.Disconnect(s.handle);
    s.handle = nullptr;
  }
  network_.Shutdown();
}

int HostModel::Idle(uint32_t now) {
  for (Station& s : stations_) {
    // Drop clears the handle in every holder, so later holders in this loop are skipped and a
    // shared connection is closed once.
    if (s.handle != nullptr && Silent(s.handle, now)) Drop(s.handle);
  }
  return static_cast<int>(stations_.size());
}

// --- Cycles ---

size_t HostModel::FindAdd(const std::string& name) {
  for (size_t i = 0; i < stations_.size(); ++i) {
    if (stations_[i].name == name) return i;
  }
  stations_.push_back(Station{});
  stations_.back().name = name;
  stations_.back().endpoint = EndpointOf(name);
  return stations_.size() - 1;
}

Outcome HostModel::ReadStart(const std::string& station, const std::string& header,
                             uint32_t now) {
  // A bad header returns before anything changes: no station is added and the next finish still
  // serves the former one.
  if (HeaderDirection(header) == 0) return {0, 2};
  current_ = FindAdd(station);
  Station& s = stations_[*current_];
  Connect(&s, now);
  return s.handle != nullptr ? Outcome{1, 0} : Outcome{0, 10};
}

Outcome HostModel::ReadFinish(bool values_null, int count, uint32_t now,
                              std::optional<std::string>* shown) {
  shown->reset();
  if (!current_) return {1, 10};
  if (values_null && count > 0) return {0, 0};
  Station& s = stations_[*current_];
  if (!s.queue.empty()) {
    const Message oldest = s.queue.front();
    s.queue.pop_front();
    // Silent counts no time while messages wait. Without this restart, a message queued at 1000
    // and taken at 9000 would leave 8000 ms of silence, and a 5000 ms watchdog would drop the
    // connection at once.
    if (s.queue.empty()) s.activity = now;  // the host has caught up
    if (!values_null && count > 0) *shown = Presentation(oldest.number, oldest.bytes);
    return {1, 0};
  }
  // A block that arrives during this connect is queued, but this call still reports no message;
  // the next finish takes it.
  Connect(&s, now);
  return s.handle != nullptr ? Outcome{0, 0} : Outcome{1, 10};
}

Outcome HostModel::WriteStart(const std::string& station, const std::string& header,
                              uint32_t now) {
  if (HeaderDirection(header) != 'T') return {1, 9};
  Station& s = stations_[FindAdd(station)];
  Connect(&s, now);
  if (s.handle == nullptr) return {0, 10};
  write_tick_ = now;
  return {1, 0};
}

bool HostModel::WriteFinishLate(uint32_t now) {
  if (write_tick_ == 0) return false;
  if (now < write_tick_) {
    write_tick_ = now;  // the counter wrapped since the start
    if (write_tick_ == 0) return false;
  }
  // Exactly reply_ms is still in time. The tick stays set, so repeated finishes measure from the
  // same start.
  return now - write_tick_ > config_.reply_ms;
}

// --- Reception ---

HostModel::Station* HostModel::FirstHolder(void* handle) {
  // Unconnected stations have a null handle too and would otherwise match.
  if (handle == nullptr) return nullptr;
  for (Station& s : stations_) {
    if (s.handle == handle) return &s;
  }
  return nullptr;
}

// A message for s, which holds its connection first: numbered, queued, and
// activity for every holder of the connection.
void HostModel::Queue(Station* s, const std::string& bytes, uint32_t now) {
  s->queue.push_back(Message{++s->counter, bytes});
  s->mark = now;
  for (Station& t : stations_) {
    if (t.handle == s->handle) t.activity = now;
  }
}

void HostModel::CloseBytes(Station* s, uint32_t now) {
  Queue(s, s->pending, now);
  s->pending.clear();
}

void HostModel::Block(void* handle, const std::string& bytes, uint32_t now) {
  if (handle == nullptr) return;
  Station* s = FirstHolder(handle);
  if (s != nullptr) {
    Queue(s, bytes, now);
  } else if (connecting_) {
    parked_.push_back(Parked{handle, bytes, now});
  }
}

void HostModel::Byte(void* handle, uint8_t byte, uint32_t now) {
  Station* s = FirstHolder(handle);
  if (s == nullptr) return;
  if (s->mark == 0) s->mark = now;
  // The gap runs from the last queued message, or from the first byte ever, not from the previous
  // byte. With a gap of 50 and a mark of 100, a byte at 160 is late and ends the message it joins.
  // This must be computed before CloseBytes moves the mark.
  const bool late = now - s->mark > config_.frame_gap_ms;
  if (s->pending.size() >= kReceiveBuffer) CloseBytes(s, now);
  s->pending.push_back(static_cast<char>(byte));
  if (late) CloseBytes(s, now);
}

// --- Connections and the watchdog ---

void HostModel::Connect(Station* s, uint32_t now) {
  connecting_ = true;
  // VEXNETConnect, then VEXNETConnectEx when it gives 0: the network
  // answers both alike.
  void* handle = network_.Connect(s->endpoint.first, s->endpoint.second);
  if (handle != nullptr && hold_back_) {
    const HoldBack early = *hold_back_;
    hold_back_.reset();
    Block(early.on_connecting_handle ? handle : early.handle, early.bytes, now);
  }
  connecting_ = false;

  // Getting the same handle again is no activity, so repeated connects do not keep a silent
  // connection alive.
  if (handle != nullptr && handle != s->handle) s->activity = now;  // new connection
  s->handle = handle;  // a former handle is overwritten, not closed
  if (handle != nullptr) {
    for (const Parked& p : parked_) {
      // The first holder may be a station before s in the list. The message keeps its arrival
      // tick.
      if (p.handle == handle) Queue(FirstHolder(handle), p.bytes, p.tick);
    }
  }
  parked_.clear();  // what no connect claimed is dropped
  // The new handle can be gone again on return, so callers test s.handle afterwards.
  if (handle != nullptr && Silent(handle, now)) Drop(handle);
}

bool HostModel::Silent(void* handle, uint32_t now) {
  uint32_t silence = UINT32_MAX;
  for (Station& t : stations_) {
    if (t.handle != handle) continue;
    if (now < t.activity) t.activity = now;  // the counter wrapped
    const uint32_t elapsed = t.queue.empty() ? now - t.activity : 0;
    // The least silent holder decides: with holders quiet for 8000 and 2000 ms, a 5000 ms watchdog
    // keeps the connection.
    silence = std::min(silence, elapsed);
  }
  if (config_.watchdog_ms == 0 || silence <= config_.watchdog_ms) return false;
  for (Station& t : stations_) {
    if (t.handle == handle) t.activity = now;
  }
  return true;
}

// Queues, pending bytes and counters survive, so numbering goes on after a reconnect.
void HostModel::Drop(void* handle) {
  network_.Disconnect(handle);
  for (Station& t : stations_) {
    if (t.handle == handle) t.handle = nullptr;
  }
}

std::string HostModel::Holders(void* handle) const {
  std::string out;
  for (const Station& s : stations_) {
    if (s.handle != handle) continue;
    out += out.empty() ? "\"" : ", \"";
    out += s.name.substr(0, 40) + "\"";
    if (!s.queue.empty()) out += " (" + std::to_string(s.queue.size()) + " unread)";
  }
  return out.empty() ? "no station" : out;
}

std::optional<std::string> HostModel::current() const {
  if (!current_) return std::nullopt;
  return stations_[*current_].name;
}

}  // namespace fuzz
}  // namespace tcpmsg
