// The write cycle. A write carries no data to the station: the start traces
// the values, makes sure the station is connected and notes the time; the
// finish reports a reply time exceeded.

#include <cstdint>
#include <cstring>

#include "address/address_syntax.h"
#include "address/current_header.h"
#include "driver/cycle_state.h"
#include "driver/driver_state.h"
#include "platform/platform.h"
#include "platform/trace.h"
#include "station/registry.h"
#include "udrv.h"

namespace {

using tcpmsg::CStationData;

// One trace line per value: type code, the first four bytes of the value
// area as a number, and the area as a text bounded to its 88 bytes.
void TraceValue(const char* format, const char* station, const char* header,
                const char* address, const DriverValue* value) {
  int32_t number = 0;
  std::memcpy(&number, value->value, sizeof number);
  tcpmsg::DriverTrace(format, station != nullptr ? station : "",
                      header != nullptr ? header : "",
                      address != nullptr ? address : "",
                      static_cast<int>(value->type), static_cast<int>(number),
                      static_cast<int>(sizeof value->value), value->value);
}

// The steps both starts share once their values are traced.
int StartWrite(const char* station_name, const char* header,
               const char* address, int* status) {
  const int header_status =
      tcpmsg::GetHeader(&tcpmsg::CurrentHeader(), station_name, header);
  if (address != nullptr) {
    tcpmsg::CAddressData parsed;
    tcpmsg::GetAddress(&parsed, address);
  }
  if (header_status != kStatusOk || tcpmsg::CurrentHeader().direction != 'T') {
    *status = kStatusNotTx;
    return 1;
  }
  CStationData* station = tcpmsg::FindAddStation(station_name);
  if (station == nullptr) {
    *status = kStatusNotConnected;
    return 0;
  }
  station->ConnectStation();
  if (station->connection == nullptr) {
    *status = kStatusNotConnected;
    return 0;
  }
  tcpmsg::WriteStartTick() = tcpmsg::platform::TickCount();
  *status = kStatusOk;
  return 1;
}

}  // namespace

extern "C" {

int UDRV_CALL UDrvWriteItemStart(const char* station_name, const char* header,
                                 const char* address, const DriverValue* value,
                                 int* status) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  try {
    if (value != nullptr) {
      TraceValue("UDrvWriteItemStart(%s|%s:%s) %d %d %.*s", station_name,
                 header, address, value);
    }
    return StartWrite(station_name, header, address, status);
  } catch (...) {
    *status = kStatusNotConnected;
    return 0;
  }
}

int UDRV_CALL UDrvWriteGroupStart(const char* station_name, const char* header,
                                  const char* const* addresses,
                                  const DriverValue* values, int count,
                                  int* status) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  try {
    if (values != nullptr) {
      for (int i = 0; i < count; ++i) {
        TraceValue("UDrvWriteGroupStart(%s|%s:%s) %d %d %.*s", station_name,
                   header, addresses != nullptr ? addresses[i] : nullptr,
                   &values[i]);
      }
    }
    // Only the first address is parsed; a group without values parses none.
    const char* first = (addresses != nullptr && count > 0) ? addresses[0]
                                                            : nullptr;
    return StartWrite(station_name, header, first, status);
  } catch (...) {
    *status = kStatusNotConnected;
    return 0;
  }
}

int UDRV_CALL UDrvWriteItemFinish(int* status) {
  uint32_t& start = tcpmsg::WriteStartTick();
  if (start == 0) return 1;
  if (tcpmsg::platform::TickCount() < start) {
    // The counter wrapped since the start: measure from now on.
    start = tcpmsg::platform::TickCount();
    if (start == 0) return 1;
  }
  const uint32_t elapsed = tcpmsg::platform::TickCount() - start;
  if (elapsed > tcpmsg::ConfiguredReplyTimeoutMs() && status != nullptr) {
    *status = kStatusReplyTimeout;
  }
  return 1;
}

// The write finishes are one routine under two names (same address).
#if defined(__ELF__) || defined(__MINGW32__)
int UDRV_CALL UDrvWriteGroupFinish(int* status)
    __attribute__((alias("UDrvWriteItemFinish")));
#else
int UDRV_CALL UDrvWriteGroupFinish(int* status) {
  return UDrvWriteItemFinish(status);
}
#endif

}  // extern "C"
