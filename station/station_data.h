// CStationData: one remote device, named by the host's station text.

#ifndef TCPMSG_STATION_STATION_DATA_H_
#define TCPMSG_STATION_STATION_DATA_H_

#include <cstdint>
#include <deque>
#include <string>

#include "station/msg.h"

namespace tcpmsg {

constexpr int kReceiveBufferSize = 512;

// Records are created by FindAddStation and live until the driver is
// unloaded, so a pointer to one stays valid for the driver's whole life.
//
// Locking: connection, activity_tick and queue are shared between the host
// thread and the link library's I/O thread and are guarded by
// RegistryMutex(). reception_mark, message_counter, receive_buffer and
// receive_count are written by the reception callbacks only, which also run
// under RegistryMutex(). name never changes.
class CStationData {
 public:
  explicit CStationData(std::string station_name)
      : name(std::move(station_name)) {}
  ~CStationData();

  CStationData(const CStationData&) = delete;
  CStationData& operator=(const CStationData&) = delete;

  // Connects through the link library and applies the port watchdog. Host
  // thread; takes RegistryMutex() itself, never across a link call. Afterwards
  // connection tells whether the station is connected.
  void ConnectStation();

  // Numbers msg with the next message number and appends it to the queue;
  // takes ownership. Returns false (msg deleted, number not used) when the
  // queue cannot grow. Caller holds RegistryMutex().
  bool QueueMessage(CMsg* msg);

  // Removes and destroys the message at position (0 = oldest); later
  // messages move down. Positions outside the queue are ignored. Caller
  // holds RegistryMutex().
  void RemoveMessage(int position);

  const std::string name;
  void* connection = nullptr;     // link library handle; null: not connected
  uint32_t reception_mark = 0;    // ms tick; 0 = unset
  uint32_t activity_tick = 0;     // ms tick the watchdog measures from
  int32_t message_counter = 0;    // number of the latest message
  std::deque<CMsg*> queue;        // owned; oldest first
  unsigned char receive_buffer[kReceiveBufferSize] = {};
  int32_t receive_count = 0;
};

}  // namespace tcpmsg

#endif  // TCPMSG_STATION_STATION_DATA_H_
