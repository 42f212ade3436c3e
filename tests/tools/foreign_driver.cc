// A driver with all 19 entry points that loads no link library of ours,
// standing in for the driver on another vendor's link library: every
// station stays not connected, and nothing beyond the status codes is
// known about it.

#include <cstring>

#define FOREIGN_API extern "C" __attribute__((visibility("default")))

FOREIGN_API int UDrvOpen(unsigned, const void*, char* version, int* status) {
  if (version != nullptr) std::strcpy(version, "9.99");
  if (status != nullptr) *status = 0;
  return 1;
}
FOREIGN_API int UDrvClose(void) { return 1; }
FOREIGN_API int UDrvOnIdle(void) { return 1; }
FOREIGN_API int UDrvValidLong1(int) { return 1; }
FOREIGN_API int UDrvExecuteMessage(void) { return 0; }
FOREIGN_API int UDrvGetUnsolicitedMessage(void) { return 0; }
FOREIGN_API int UDrvProcessUnsolicitedReadMessage(void) { return 0; }
FOREIGN_API int UDrvProcessUnsolicitedReadMessageExt(void) { return 0; }
FOREIGN_API int UDrvValidHeader(char*) { return 0; }
FOREIGN_API int UDrvValidAddress(const char*, char*) { return 0; }
FOREIGN_API int UDrvCompareAddress(const char*, const char*, const char*,
                                   const char*) {
  return 0;
}
FOREIGN_API int UDrvGetHeaderAddress(const char*, const char*, const char*,
                                     const char*, char*, char*) {
  return 0;
}
FOREIGN_API int UDrvGetType(const char*, const char*) { return 0; }
FOREIGN_API int UDrvReadGroupStart(const char*, const char*,
                                   const char* const*, int, int* status) {
  *status = 10;
  return 0;
}
FOREIGN_API int UDrvReadGroupFinish(void*, int, int* status) {
  *status = 10;
  return 0;
}
FOREIGN_API int UDrvWriteItemStart(const char*, const char*, const char*,
                                   const void*, int* status) {
  *status = 10;
  return 0;
}
FOREIGN_API int UDrvWriteGroupStart(const char*, const char*,
                                    const char* const*, const void*, int,
                                    int* status) {
  *status = 10;
  return 0;
}
FOREIGN_API int UDrvWriteItemFinish(int* status) {
  *status = 10;
  return 0;
}
FOREIGN_API int UDrvWriteGroupFinish(int* status) {
  *status = 10;
  return 0;
}
