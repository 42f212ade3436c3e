// A driver with all 19 entry points that loads no link library of ours,
// standing in for the driver on another vendor's link library: every
// station stays not connected, and nothing beyond the status codes is
// known about it.
//
// The definitions follow udrv.h's declarations, so that the compiler holds
// them to the types the host calls through.

#include <cstring>

#include "udrv.h"

int UDrvOpen(uint32_t, const DriverConfig*, char* version, int* status) {
  if (version != nullptr) std::strcpy(version, "9.99");
  if (status != nullptr) *status = 0;
  return 1;
}
int UDrvClose(void) { return 1; }
int UDrvOnIdle(void) { return 1; }
int UDrvValidLong1(int) { return 1; }
int UDrvExecuteMessage(void) { return 0; }
int UDrvGetUnsolicitedMessage(void) { return 0; }
int UDrvProcessUnsolicitedReadMessage(void) { return 0; }
int UDrvProcessUnsolicitedReadMessageExt(void) { return 0; }
int UDrvValidHeader(char*) { return 0; }
int UDrvValidAddress(const char*, char*) { return 0; }
int UDrvCompareAddress(const char*, const char*, const char*, const char*) {
  return 0;
}
int UDrvGetHeaderAddress(const char*, const char*, const char*, const char*,
                         char*, char*) {
  return 0;
}
int UDrvGetType(const char*, const char*) { return 0; }

int UDrvReadGroupStart(const char*, const char*, const char* const*, int,
                       int* status) {
  *status = kStatusNotConnected;
  return 0;
}
int UDrvReadGroupFinish(DriverValue*, int, int* status) {
  *status = kStatusNotConnected;
  return 0;
}
int UDrvWriteItemStart(const char*, const char*, const char*,
                       const DriverValue*, int* status) {
  *status = kStatusNotConnected;
  return 0;
}
int UDrvWriteGroupStart(const char*, const char*, const char* const*,
                        const DriverValue*, int, int* status) {
  *status = kStatusNotConnected;
  return 0;
}
int UDrvWriteItemFinish(int* status) {
  *status = kStatusNotConnected;
  return 0;
}
int UDrvWriteGroupFinish(int* status) {
  *status = kStatusNotConnected;
  return 0;
}
