// What a host must see of the driver, for the sequence fuzz target: a
// small model written from the host contract as udrv.h and README describe
// it, not from the driver's code.
//
// Per station, in registry order: the connection it holds (a handle of the
// model's own ScriptedNetwork), the messages waiting for the host, in
// order, each with its number (the station's counter, 1 up, wrapping after
// FFFFFFFF) and its exact bytes, the bytes of a byte-wise message not yet
// closed, and the ticks the framing and the watchdog measure from. Every
// host call returns what the host must get: results, statuses and the
// presentation a read finish writes into every value.
//
// The documented behaviour it follows, beyond the bare contract:
// - The watchdog judges connections, not names: a block or closed message
//   is activity for every station holding its handle; a connection is
//   silent only when no holder has unread messages and none has seen
//   activity for longer than the watchdog time; the host taking a
//   station's last unread message is activity for it; a silent connection
//   is closed once and dropped by every holder.
// - A block that arrives during a connect, for a handle no station holds
//   yet, is held back and queued on the first station holding that handle
//   once the connect has stored it; if none does, it is dropped.
// - Byte-wise reception closes a full 512-byte buffer as a message before
//   the next byte, and a late byte still closes a message of its own.
// - Data for the null handle, or with a negative length, or a length
//   without data, is dropped; no station ever holds the null handle.
// - A read finish before any read start reports status 10 (result 1); one
//   with no values but a positive count keeps the message (status 0,
//   result 0); one with a count of 0 or less takes the oldest message
//   without showing it.
// - The link library answers connects only while running (ScriptedNetwork).
//
// Single-threaded; times are the test clock's readings, passed in.

#ifndef TCPMSG_FUZZ_HOST_MODEL_H_
#define TCPMSG_FUZZ_HOST_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/scripted_network.h"

namespace tcpmsg {
namespace fuzz {

// A call's result and the status it writes.
struct Outcome {
  int result;
  int status;
};

// "%04X|%s" of number and the text up to its first zero byte, cut to 80
// characters: what the host reads.
std::string Presentation(uint32_t number, const std::string& text);

// 'T' or 'R' for a header whose first two characters are TX or RX, any
// case; 0 otherwise.
char HeaderDirection(const std::string& header);

// host and port of a station name: split at the first colon, the port read
// as a decimal number (saturating; no digits give 0), 4660 without a colon.
ScriptedNetwork::Endpoint EndpointOf(const std::string& name);

class HostModel {
 public:
  struct Config {
    uint16_t reply_ms = 0;
    uint16_t frame_gap_ms = 0;
    uint32_t watchdog_ms = 0;
  };

  // A block the link library delivers during the next connect it answers,
  // on the handle being connected or on another one.
  struct HoldBack {
    bool on_connecting_handle;
    void* handle;
    std::string bytes;
  };

  // Lifecycle.
  void Open(const Config& config);
  void Close();
  int Idle(uint32_t now);  // UDrvOnIdle's result: the number of stations

  // Read and write cycles. A null station name is the empty name; header
  // is the header text as a C text reads it.
  Outcome ReadStart(const std::string& station, const std::string& header,
                    uint32_t now);
  // *shown receives the presentation written into the values, when the
  // finish takes a message and has values to write into.
  Outcome ReadFinish(bool values_null, int count, uint32_t now,
                     std::optional<std::string>* shown);
  Outcome WriteStart(const std::string& station, const std::string& header,
                     uint32_t now);
  // True when the finish writes status 14; otherwise it writes none.
  bool WriteFinishLate(uint32_t now);

  // Reception.
  void Block(void* handle, const std::string& bytes, uint32_t now);
  void Byte(void* handle, uint8_t byte, uint32_t now);
  void ArmHoldBack(const HoldBack& hold_back) { hold_back_ = hold_back; }
  void DisarmHoldBack() { hold_back_.reset(); }

  ScriptedNetwork& network() { return network_; }
  const Config& config() const { return config_; }
  size_t stations() const { return stations_.size(); }
  const std::string& name(size_t i) const { return stations_[i].name; }
  size_t waiting(size_t i) const { return stations_[i].queue.size(); }
  // The names of the stations holding handle, for messages.
  std::string Holders(void* handle) const;
  // The station the read finish serves, "" when none ("" is also a name).
  std::optional<std::string> current() const;

 private:
  struct Message {
    uint32_t number;
    std::string bytes;
  };
  struct Station {
    std::string name;
    ScriptedNetwork::Endpoint endpoint;
    void* handle = nullptr;
    uint32_t activity = 0;  // the watchdog measures silence from here
    uint32_t mark = 0;      // byte-wise framing reference; 0 = unset
    uint32_t counter = 0;   // number of the latest message
    std::string pending;    // bytes of a byte-wise message not yet closed
    std::deque<Message> queue;
  };
  struct Parked {
    void* handle;
    std::string bytes;
    uint32_t tick;
  };

  size_t FindAdd(const std::string& name);  // the station's position
  Station* FirstHolder(void* handle);
  void Queue(Station* s, const std::string& bytes, uint32_t now);
  void CloseBytes(Station* s, uint32_t now);
  void Connect(Station* s, uint32_t now);
  // The watchdog check of handle's connection; true when it is silent (its
  // holders' activity then restarts).
  bool Silent(void* handle, uint32_t now);
  void Drop(void* handle);

  Config config_;
  ScriptedNetwork network_;
  std::deque<Station> stations_;  // registry order; references stay valid
  std::optional<size_t> current_;
  uint32_t write_tick_ = 0;  // 0: no write start has succeeded
  bool connecting_ = false;
  std::vector<Parked> parked_;
  std::optional<HoldBack> hold_back_;
};

}  // namespace fuzz
}  // namespace tcpmsg

#endif  // TCPMSG_FUZZ_HOST_MODEL_H_
