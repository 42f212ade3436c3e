// The read cycle: a start that picks and connects the current station, and
// a finish that hands its oldest message to every value of the group.
//
// The current station is a host-thread slot. Its connection handle is
// written only on the host thread, so reading it here needs no lock; its
// queue is shared with the reception callbacks and read under the lock.

#include <cstring>
#include <memory>
#include <mutex>

#include "address/address_syntax.h"
#include "address/current_header.h"
#include "driver/cycle_state.h"
#include "driver/presentation.h"
#include "station/registry.h"
#include "udrv.h"

namespace {

using tcpmsg::CStationData;

bool IsConnected(const CStationData* station) {
  return station->connection != nullptr;
}

// Writes the oldest message into every value and removes it. Returns false
// when the queue is empty. The message leaves the queue under the lock, so a
// reception cannot interleave with its removal; once out it is this
// thread's alone, and is presented and freed (which may wake a connection
// the link library paused) without holding up the reception callbacks.
bool DeliverOldest(CStationData* station, DriverValue* values, int count) {
  std::unique_ptr<tcpmsg::CMsg> oldest;
  {
    std::lock_guard<std::mutex> lock(tcpmsg::RegistryMutex());
    oldest = station->TakeMessage(0);
  }
  if (oldest == nullptr) return false;
  char text[tcpmsg::kPresentationMax + 1];
  const size_t size = tcpmsg::FormatPresentation(*oldest, text) + 1;
  for (int i = 0; i < count; ++i) {
    values[i].type = kDriverValueText;
    std::memcpy(values[i].value, text, size);
  }
  return true;
}

}  // namespace

extern "C" {

int UDRV_CALL UDrvReadGroupStart(const char* station_name, const char* header,
                                 const char* const* addresses, int count,
                                 int* status) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  try {
    *status = tcpmsg::GetHeader(&tcpmsg::CurrentHeader(), station_name, header);
    if (*status != kStatusOk) return 0;

    CStationData* station = tcpmsg::FindAddStation(station_name);
    if (station == nullptr) {
      *status = kStatusNotConnected;
      return 0;
    }
    tcpmsg::CurrentStation() = station;

    if (addresses != nullptr) {
      for (int i = 0; i < count; ++i) {
        tcpmsg::CAddressData address;
        tcpmsg::GetAddress(&address, addresses[i]);
      }
    }

    *status = kStatusOk;
    station->ConnectStation();
    if (!IsConnected(station)) {
      *status = kStatusNotConnected;
      return 0;
    }
    return 1;
  } catch (...) {
    *status = kStatusNotConnected;
    return 0;
  }
}

int UDRV_CALL UDrvReadGroupFinish(DriverValue* values, int count,
                                  int* status) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  try {
    CStationData* station = tcpmsg::CurrentStation();
    if (station == nullptr) {
      // No read start has named a station yet: nothing can be connected.
      *status = kStatusNotConnected;
      return 1;
    }
    if (values == nullptr && count > 0) {
      // Nowhere to put a message: keep it for a call that has values.
      *status = kStatusOk;
      return 0;
    }
    if (DeliverOldest(station, values, count)) {
      *status = kStatusOk;
      return 1;
    }
    station->ConnectStation();
    if (IsConnected(station)) {
      *status = kStatusOk;
      return 0;
    }
    *status = kStatusNotConnected;
    return 1;
  } catch (...) {
    *status = kStatusNotConnected;
    return 1;
  }
}

}  // extern "C"
