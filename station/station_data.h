// CStationData: one remote device, named by the host's station text.

#ifndef TCPMSG_STATION_STATION_DATA_H_
#define TCPMSG_STATION_STATION_DATA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "station/message_queue.h"
#include "station/msg.h"

namespace tcpmsg {

constexpr int kReceiveBufferSize = 512;

// Records are created by FindAddStation and live until the driver is
// unloaded, so a pointer to one, and to its name's characters, stays valid
// for the driver's whole life.
//
// Locking: connection, activity_tick, queue and next_by_handle are shared
// between the host thread and the link library's I/O thread and are guarded
// by RegistryMutex(). connection is written only on the host thread, which
// may therefore read it without the lock. reception_mark, message_counter,
// receive_buffer and receive_count are written by the reception callbacks
// only, which also run under RegistryMutex(). name, host, port and position
// never change.
class CStationData {
 public:
  // Splits the name once into the host and port that every connect uses.
  CStationData(std::string station_name, size_t registry_position);
  ~CStationData() = default;

  CStationData(const CStationData&) = delete;
  CStationData& operator=(const CStationData&) = delete;

  // Connects through the link library and applies the port watchdog. Host
  // thread; takes RegistryMutex() itself, never across a link call. Afterwards
  // connection tells whether the station is connected.
  void ConnectStation();

  // Numbers msg with the next message number and appends it to the queue;
  // takes ownership. Never fails. Caller holds RegistryMutex().
  void QueueMessage(CMsg* msg);

  // Takes the message at position (0 = oldest) out of the queue and hands
  // it to the caller, who may present and destroy it after releasing the
  // lock; later messages move down. Null for a position outside the queue.
  // Taking the last unread message restarts the activity tick: the watchdog
  // measures a connection's silence from the moment the host has caught up
  // with it. Caller holds RegistryMutex().
  std::unique_ptr<CMsg> TakeMessage(int position);

  // TakeMessage, destroying the message at once. Caller holds
  // RegistryMutex().
  void RemoveMessage(int position) { TakeMessage(position); }

  // The host part of the name and the port, as SplitStationName gives them.
  const std::string& host() const { return host_; }
  int port() const { return port_; }

  // The fields are laid out in the order a poll reads them: the name it is
  // found by, the endpoint it connects to, then its connection, ticks and
  // queue, in the record's first 128 bytes; the byte-wise reception
  // buffer comes last. Once thousands of records are polled in turn, every
  // further line a poll touches is another miss.
  const std::string name;

 private:
  std::string host_;
  int port_ = 0;

 public:
  uint32_t activity_tick = 0;     // ms tick the watchdog measures from
  void* connection = nullptr;     // link library handle; null: not connected
  MessageQueue queue;             // owned; oldest first
  // The registry's index by handle chains its records through here
  // (station/handle_index.h); nothing else touches it.
  CStationData* next_by_handle = nullptr;
  const size_t position;          // index in the registry, from 0
  uint32_t reception_mark = 0;    // ms tick; 0 = unset
  // Number of the latest message; counts modulo 2^32, so the number after
  // FFFFFFFF is 0 (presented "0000").
  uint32_t message_counter = 0;

  unsigned char receive_buffer[kReceiveBufferSize] = {};
  int32_t receive_count = 0;
};

}  // namespace tcpmsg

#endif  // TCPMSG_STATION_STATION_DATA_H_
