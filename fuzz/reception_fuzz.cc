// Fuzz target: arbitrary interleavings of block and byte reception, clock
// steps, read cycles, idle sweeps, failing connects and failing allocations,
// against the scripted link double and the hand-driven clock.
//
// A model of each station's reception and of the port watchdog, written
// from the definition of framing, numbering and silence rather than from the
// driver, runs beside the driver. Two of the names (alpha and alpha:4660)
// name one endpoint, so the link double hands both the same handle.
// What must hold after every step:
// - each station's queue, message counter, pending bytes, reception mark
//   and activity tick equal the model's;
// - a station is connected exactly when the model says so, and stations of
//   one endpoint that are connected hold one handle;
// - the text buffers held by the link double are exactly those of the queued
//   messages that have a text (nothing leaked, nothing freed twice);
// and at every read finish:
// - the message it takes (read under RegistryMutex() right before it, as the
//   finish sees it) is the model's oldest: number = previous + 1, exact bytes;
// - every value of the group holds that message's presentation, and no byte
//   of a value after the presentation's terminator is touched.
// At the end every queue is drained and, per station, the texts taken,
// joined, plus the bytes of messages whose text could not be allocated plus
// the bytes still pending equal the bytes received; no buffer is left with
// the link double.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "driver/cycle_state.h"
#include "platform/test_clock.h"
#include "station/registry.h"
#include "tests/support/driver_reset.h"
#include "tests/support/link_double.h"
#include "udrv.h"

namespace {

using tcpmsg::CStationData;
using tcpmsg::test::LinkDouble;

constexpr int kStations = 4;
const char* const kNames[kStations] = {"alpha", "beta:4001", "10.0.0.7:502",
                                       "alpha:4660"};
// Stations with the same endpoint connect to the same host and port.
constexpr int kEndpoint[kStations] = {0, 1, 2, 0};
constexpr size_t kBufferSize = 512;  // the station's receive buffer
constexpr int kMaxSteps = 400;

[[noreturn]] void Fail(const char* what, int station = -1) {
  std::fprintf(stderr, "reception_fuzz: %s (station %d)\n", what, station);
  std::abort();
}

void Check(bool ok, const char* what, int station = -1) {
  if (!ok) Fail(what, station);
}

struct Expected {
  uint32_t number;
  bool has_text;
  std::string text;
};

struct ModelStation {
  int position = -1;       // in the registry; -1: not yet named
  bool connected = false;
  uint32_t activity = 0;   // what the watchdog measures silence from
  uint32_t counter = 0;
  uint32_t mark = 0;
  std::string pending;
  std::deque<Expected> queue;
  uint32_t last_taken = 0;
  uint64_t received = 0;   // bytes the driver took in for this station
  uint64_t taken = 0;      // bytes of the texts read finishes took
  uint64_t lost = 0;       // bytes of messages that got no text
};

// Framing and numbering as defined: a block is one message; bytes gather
// until one arrives more than the frame gap after the mark (that byte is the
// message's last); a full 512-byte buffer is closed first, and a byte that
// arrives late after it still closes a message, of its own; every message
// takes the station's next number; a message whose text cannot be
// allocated keeps its number and loses its bytes.
//
// The watchdog judges connections: whatever arrives on a connection is
// activity for every station holding it, and so is the moment the host
// takes the last unread message of a station. A connection is silent when
// no holder has unread messages and none has seen activity for longer than
// the watchdog time; a silent one is dropped from every holder.
struct Model {
  ModelStation st[kStations];
  int registered = 0;
  int failing_allocations = 0;
  uint16_t frame_gap = 0;
  uint32_t watchdog_ms = 0;

  void Register(int s) {
    if (st[s].position < 0) st[s].position = registered++;
  }
  // The connected stations of s's endpoint, in registry order.
  std::vector<int> Holders(int s) const {
    std::vector<int> out;
    for (int p = 0; p < registered; ++p) {
      for (int t = 0; t < kStations; ++t) {
        if (st[t].position == p && st[t].connected &&
            kEndpoint[t] == kEndpoint[s]) {
          out.push_back(t);
        }
      }
    }
    return out;
  }
  void Stamp(int s, uint32_t now) {
    for (int t : Holders(s)) st[t].activity = now;
  }

  void Queue(int s, const std::string& bytes) {
    Expected e{++st[s].counter, true, bytes};
    if (failing_allocations > 0) {
      --failing_allocations;
      e.has_text = false;
      e.text.clear();
      st[s].lost += bytes.size();
    }
    st[s].queue.push_back(std::move(e));
  }
  // A block for a handle no station holds: its message is built on arrival,
  // before the lookup, so it takes its text allocation, then is dropped.
  void Dropped() {
    if (failing_allocations > 0) --failing_allocations;
  }
  void Block(int s, const std::string& bytes, uint32_t now) {
    st[s].received += bytes.size();
    Queue(s, bytes);
    st[s].mark = now;
    Stamp(s, now);
  }
  void Close(int s, uint32_t now) {
    Queue(s, st[s].pending);
    st[s].pending.clear();
    st[s].mark = now;
    Stamp(s, now);
  }
  void Byte(int s, char byte, uint32_t now) {
    ModelStation& m = st[s];
    ++m.received;
    if (m.mark == 0) m.mark = now;
    const bool late = static_cast<uint32_t>(now - m.mark) > frame_gap;
    if (m.pending.size() >= kBufferSize) Close(s, now);
    m.pending.push_back(byte);
    if (late) Close(s, now);
  }

  // The watchdog check of s's connection.
  void Watchdog(int s, uint32_t now) {
    const std::vector<int> holders = Holders(s);
    uint32_t silence = UINT32_MAX;
    for (int t : holders) {
      if (now < st[t].activity) st[t].activity = now;
      const uint32_t elapsed = st[t].queue.empty() ? now - st[t].activity : 0;
      if (elapsed < silence) silence = elapsed;
    }
    if (watchdog_ms == 0 || holders.empty() || silence <= watchdog_ms) return;
    for (int t : holders) {
      st[t].activity = now;
      st[t].connected = false;
    }
  }
  // A connect of s that the link library answers or not; a block delivered
  // during it (early) reaches the first station holding the handle.
  void Connect(int s, bool answered, const std::string* early, uint32_t now) {
    if (!answered) {
      st[s].connected = false;
      return;
    }
    std::vector<int> before = Holders(s);
    if (!st[s].connected) st[s].activity = now;
    st[s].connected = true;
    if (early != nullptr) {
      // Already held: queued at once; otherwise held for the connect and
      // claimed by the first holder once s holds the handle too.
      Block(before.empty() ? Holders(s)[0] : before[0], *early, now);
    }
    Watchdog(s, now);
  }
  void Sweep(uint32_t now) {
    for (int p = 0; p < registered; ++p) {
      for (int t = 0; t < kStations; ++t) {
        if (st[t].position == p && st[t].connected) Watchdog(t, now);
      }
    }
  }
  void CloseAll() {
    for (ModelStation& m : st) m.connected = false;
  }

  int TextsHeld() const {
    int n = 0;
    for (const ModelStation& m : st) {
      for (const Expected& e : m.queue) n += e.has_text;
    }
    return n;
  }
};

std::string Presentation(uint32_t number, const std::string& text) {
  char head[16];
  std::snprintf(head, sizeof head, "%04X|", static_cast<unsigned>(number));
  std::string out = head + text.substr(0, text.find('\0'));
  if (out.size() > 80) out.resize(80);
  return out;
}

class Session {
 public:
  explicit Session(FuzzedDataProvider* in) : in_(*in) {}

  void Run() {
    DriverConfig config{};
    config.ReplyTimeoutMs = 1000;
    config.FrameGapMs = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<uint16_t>(0, 60)
                                          : in_.ConsumeIntegral<uint16_t>();
    config.WatchdogSeconds = in_.ConsumeIntegralInRange<int32_t>(0, 3);
    config_ = config;
    model_.frame_gap = config.FrameGapMs;
    model_.watchdog_ms = static_cast<uint32_t>(config.WatchdogSeconds) * 1000u;
    tcpmsg::test_clock::Set(in_.ConsumeIntegral<uint32_t>());
    Open();

    for (int step = 0; step < kMaxSteps && in_.remaining_bytes() > 0; ++step) {
      Step();
      CheckState();
    }
    DrainAll();
  }

 private:
  void Open() {
    char version[100];
    int status = -1;
    UDrvOpen(0, &config_, version, &status);
  }

  uint32_t Now() const { return tcpmsg::test_clock::Now(); }

  // The handle the station holds, or none (not yet named, not connected).
  void* HandleOf(int s) const {
    if (station_[s] == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(tcpmsg::RegistryMutex());
    return station_[s]->connection;
  }

  // The station that receives what arrives on s's connection: the first
  // registered one of those holding it.
  int Receiver(int s) const {
    const std::vector<int> holders = model_.Holders(s);
    Check(!holders.empty(), "data for a connection nobody holds", s);
    return holders[0];
  }

  // A handle no station holds: the link double counts its handles up from
  // 0x100, so it never hands this one out.
  static void* Stranger() { return reinterpret_cast<void*>(~uintptr_t{0} - 15); }

  void Step() {
    const int s = in_.ConsumeIntegralInRange(0, kStations - 1);
    const int op = in_.ConsumeIntegralInRange(0, 13);
    if (verbose_) {
      std::fprintf(stderr, "step: op %d station %d now %u\n", op, s,
                   static_cast<unsigned>(Now()));
    }
    switch (op) {
      case 0:
      case 1:
        return DeliverBlock(s);
      case 2:
      case 3:
        return DeliverBytes(s);
      case 4:
        return StepClock();
      case 5:
      case 6:
        return ReadCycle(s);
      case 7:
        return Finish();
      case 8:
        model_.failing_allocations = in_.ConsumeIntegralInRange(0, 3);
        link_.FailAllocations(model_.failing_allocations);
        return;
      case 9:
        UDrvOnIdle();
        model_.Sweep(Now());
        return;
      case 10:
        return ConnectWhileDelivering(s);
      case 11:
        answering_ = in_.ConsumeBool();
        link_.SetConnectDefault(answering_);
        return;
      case 12:
        UDrvClose();
        model_.CloseAll();
        if (in_.ConsumeBool()) Open();
        return;
      case 13:
        return DeliverToNoStation();
    }
  }

  void DeliverBlock(int s) {
    const std::string bytes = in_.ConsumeRandomLengthString(1024);
    void* handle = HandleOf(s);
    if (handle == nullptr) {
      link_.Deliver(Stranger(), bytes);  // dropped
      model_.Dropped();
      return;
    }
    link_.Deliver(handle, bytes);
    model_.Block(Receiver(s), bytes, Now());
  }

  void DeliverBytes(int s) {
    const int n = in_.ConsumeIntegralInRange(1, 48);
    const uint32_t spread = static_cast<uint32_t>(model_.frame_gap) * 2 + 2;
    for (int i = 0; i < n && in_.remaining_bytes() > 0; ++i) {
      if (in_.ConsumeBool()) {
        tcpmsg::test_clock::Advance(in_.ConsumeIntegralInRange<uint32_t>(0, spread));
      }
      const char byte = static_cast<char>(in_.ConsumeIntegral<uint8_t>());
      void* handle = HandleOf(s);
      if (handle == nullptr) {
        HandTCPInts(Stranger(), static_cast<unsigned char>(byte));  // dropped
        continue;
      }
      HandTCPInts(handle, static_cast<unsigned char>(byte));
      model_.Byte(Receiver(s), byte, Now());
    }
  }

  // Data for a handle no station holds, or for the null handle, which means
  // "not connected" and never matches a station: dropped either way.
  void DeliverToNoStation() {
    switch (in_.ConsumeIntegralInRange(0, 2)) {
      case 0:
        link_.Deliver(Stranger(), in_.ConsumeRandomLengthString(64));
        model_.Dropped();
        return;
      case 1:
        link_.Deliver(nullptr, in_.ConsumeRandomLengthString(64));
        return;
      default:
        HandTCPInts(nullptr, in_.ConsumeIntegral<uint8_t>());
        return;
    }
  }

  void StepClock() {
    if (in_.ConsumeIntegralInRange(0, 7) == 0) {
      tcpmsg::test_clock::Advance(in_.ConsumeIntegral<uint32_t>());  // may wrap
    } else {
      tcpmsg::test_clock::Advance(in_.ConsumeIntegralInRange<uint32_t>(0, 4000));
    }
  }

  // A read start on s with header RX; checks its result against the model.
  void ReadStart(int s, const char* header, int count) {
    const char* addresses[] = {"1", "2H", "-7"};
    int status = -1;
    const int r = UDrvReadGroupStart(kNames[s], header, addresses, count, &status);
    current_ = s;
    station_[s] = tcpmsg::CurrentStation();
    Check(station_[s] != nullptr, "read start set no current station", s);
    model_.Register(s);
    model_.Connect(s, answering_, nullptr, Now());
    const bool connected = model_.st[s].connected;
    Check(connected ? (r == 1 && status == 0) : (r == 0 && status == 10),
          "read start result", s);
  }

  void ReadCycle(int s) {
    const int kind = in_.ConsumeIntegralInRange(0, 7);
    const int count = in_.ConsumeIntegralInRange(0, 3);
    if (kind == 0) {
      const char* addresses[] = {"1"};
      int status = -1;
      const int r = UDrvReadGroupStart(kNames[s], "XX", addresses, count, &status);
      Check(r == 0 && status == 2, "read start with a bad header", s);
    } else {
      ReadStart(s, kind == 1 ? "tx" : "RX", count);
    }
    if (in_.ConsumeBool()) Finish();
  }

  // One read finish, checked against the queue head it takes.
  void Finish() {
    const int count = in_.ConsumeIntegralInRange(-1, 3);
    const bool no_values = in_.ConsumeIntegralInRange(0, 15) == 0;
    std::vector<DriverValue> values(4);
    std::memset(values.data(), 0x5A, values.size() * sizeof(DriverValue));
    const std::vector<DriverValue> before = values;

    const int s = current_;
    bool waiting = false;
    Expected head{0, false, ""};
    if (s >= 0) {
      std::lock_guard<std::mutex> lock(tcpmsg::RegistryMutex());
      if (!station_[s]->queue.empty()) {
        const tcpmsg::CMsg& msg = *station_[s]->queue.front();
        waiting = true;
        head.number = msg.number();
        head.has_text = msg.has_text();
        if (msg.has_text()) {
          head.text.assign(reinterpret_cast<const char*>(msg.text()),
                           static_cast<size_t>(msg.length()));
        }
      }
    }
    int status = -1;
    const int r = UDrvReadGroupFinish(no_values ? nullptr : values.data(), count,
                                      &status);
    if (s < 0) {
      // No read start has named a station yet.
      Check(r == 1 && status == 10, "finish before any read start");
      Check(std::memcmp(values.data(), before.data(),
                        values.size() * sizeof(DriverValue)) == 0,
            "finish before any read start wrote a value");
      return;
    }
    if (no_values && count > 0) {
      // Nowhere to write a message: the call keeps it, whether one waits or
      // not, and connects nothing.
      Check(r == 0 && status == 0, "finish without values", s);
      return;
    }
    if (!waiting) {
      Check(std::memcmp(values.data(), before.data(),
                        values.size() * sizeof(DriverValue)) == 0,
            "finish without a message wrote a value", s);
      Check(model_.st[s].queue.empty(), "a message the model holds is missing", s);
      model_.Connect(s, answering_, nullptr, Now());
      const bool connected = model_.st[s].connected;
      if (verbose_) {
        std::fprintf(stderr, "finish on empty: r %d status %d connected %d\n", r,
                     status, connected);
      }
      Check(connected ? (r == 0 && status == 0) : (r == 1 && status == 10),
            "finish on an empty queue", s);
      return;
    }
    Check(r == 1 && status == 0, "finish with a message waiting", s);
    ModelStation& m = model_.st[s];
    Check(!m.queue.empty(), "the driver queued a message the model did not", s);
    const Expected& want = m.queue.front();
    Check(head.number == m.last_taken + 1u, "message numbers have a gap", s);
    Check(head.number == want.number, "message number", s);
    Check(head.has_text == want.has_text, "message text presence", s);
    Check(head.text == want.text, "message text bytes", s);
    m.last_taken = head.number;
    m.taken += head.text.size();
    m.queue.pop_front();
    if (m.queue.empty()) m.activity = Now();  // the host has caught up

    const std::string shown = Presentation(head.number, head.text);
    for (int i = 0; i < 4; ++i) {
      const DriverValue& v = values[static_cast<size_t>(i)];
      const DriverValue& old = before[static_cast<size_t>(i)];
      if (no_values || i >= count) {
        Check(std::memcmp(&v, &old, sizeof v) == 0, "value beyond the count written", s);
        continue;
      }
      Check(v.type == kDriverValueText, "type code", s);
      Check(std::memcmp(v.host_data, old.host_data, sizeof v.host_data) == 0,
            "host data written", s);
      Check(std::memcmp(v.value, shown.c_str(), shown.size() + 1) == 0,
            "presentation", s);
      Check(std::memcmp(v.value + shown.size() + 1, old.value + shown.size() + 1,
                        sizeof v.value - shown.size() - 1) == 0,
            "bytes after the presentation written", s);
    }
  }

  // A connect during which the connection's first block arrives.
  void ConnectWhileDelivering(int s) {
    const std::string bytes = in_.ConsumeRandomLengthString(256);
    bool delivered = false;
    link_.SetDuringConnect([&](void* handle) {
      delivered = true;
      link_.Deliver(handle, bytes);
    });
    int status = -1;
    UDrvReadGroupStart(kNames[s], "RX", nullptr, 0, &status);
    link_.SetDuringConnect(nullptr);
    current_ = s;
    station_[s] = tcpmsg::CurrentStation();
    model_.Register(s);
    Check(delivered == answering_, "a connect answered against the model", s);
    model_.Connect(s, answering_, delivered ? &bytes : nullptr, Now());
  }

  // The driver's state against the model's, after every step.
  void CheckState() {
    std::lock_guard<std::mutex> lock(tcpmsg::RegistryMutex());
    for (int s = 0; s < kStations; ++s) {
      const ModelStation& m = model_.st[s];
      if (station_[s] == nullptr) {
        Check(m.received == 0, "bytes taken in for a station not yet named", s);
        continue;
      }
      const CStationData& d = *station_[s];
      Check(static_cast<int>(d.position) == m.position, "registry position", s);
      Check((d.connection != nullptr) == m.connected, "connected", s);
      Check(d.activity_tick == m.activity, "activity tick", s);
      Check(d.reception_mark == m.mark, "reception mark", s);
      Check(d.queue.size() == m.queue.size(), "queue length", s);
      Check(d.message_counter == m.counter, "message counter", s);
      Check(static_cast<size_t>(d.receive_count) == m.pending.size() &&
                std::memcmp(d.receive_buffer, m.pending.data(), m.pending.size()) == 0,
            "pending bytes", s);
      for (int t = 0; t < kStations; ++t) {
        if (station_[t] != nullptr && kEndpoint[t] == kEndpoint[s] &&
            d.connection != nullptr && station_[t]->connection != nullptr) {
          Check(station_[t]->connection == d.connection,
                "two names of one endpoint hold different handles", s);
        }
      }
    }
    Check(link_.live_blocks() == model_.TextsHeld(), "text buffers held");
  }

  void DrainAll() {
    link_.FailAllocations(0);
    model_.failing_allocations = 0;
    for (int s = 0; s < kStations; ++s) {
      if (station_[s] == nullptr) continue;
      ReadStart(s, "RX", 0);
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(tcpmsg::RegistryMutex());
          if (station_[s]->queue.empty()) break;
        }
        Finish();
      }
      CheckState();
      const ModelStation& m = model_.st[s];
      Check(m.queue.empty(), "messages left in the model", s);
      Check(m.taken + m.lost + m.pending.size() == m.received,
            "bytes taken + lost + pending differ from bytes received", s);
    }
    Check(link_.live_blocks() == 0, "text buffers left after draining");
  }

  FuzzedDataProvider& in_;
  LinkDouble& link_ = LinkDouble::Instance();
  Model model_;
  DriverConfig config_{};
  CStationData* station_[kStations] = {};
  int current_ = -1;
  bool answering_ = true;  // the link double's connects succeed
  // REPRODUCE_VERBOSE=1 in the environment lists each step on stderr.
  const bool verbose_ = std::getenv("REPRODUCE_VERBOSE") != nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tcpmsg::ResetDriverForTest();
  LinkDouble& link = LinkDouble::Instance();
  link.Reset();
  link.ClearCalls();
  tcpmsg::test_clock::SetThreadId(1);
  Check(link.live_blocks() == 0, "text buffers left by an earlier input");

  FuzzedDataProvider in(data, size);
  Session(&in).Run();

  tcpmsg::ResetDriverForTest();
  Check(link.live_blocks() == 0, "text buffers left after the registry was reset");
  link.ClearCalls();
  return 0;
}
