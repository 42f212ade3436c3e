// The driver's contract with its host: the two records the host passes and
// the 19 exported entry points. Everything else in the driver is internal.
//
// Entry points are extern "C" with the caller-cleans convention. No C++
// exception leaves any of them. Pointers are the host's; the driver keeps
// none of them after a call returns.

#ifndef TCPMSG_INCLUDE_UDRV_H_
#define TCPMSG_INCLUDE_UDRV_H_

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#  define UDRV_CALL __cdecl
#  define UDRV_API  // exported through the .def file
#else
#  define UDRV_CALL
#  define UDRV_API __attribute__((visibility("default")))
#endif

// The host's configuration record, 296 bytes, little-endian. Only three
// fields are interpreted; every other byte is copied and left alone.
#pragma pack(push, 1)
struct DriverConfig {
  uint8_t reserved0[20];
  uint16_t ReplyTimeoutMs;   // offset 20: link timeout and write reply limit
  uint8_t reserved1[2];
  uint16_t FrameGapMs;       // offset 24: byte-wise reception framing gap
  uint8_t reserved2[262];
  int32_t WatchdogSeconds;   // offset 288: port watchdog, 0 = off
  uint8_t reserved3[4];
};

// The host's value record, 96 bytes. Groups are arrays of these.
struct DriverValue {
  int32_t type;              // offset 0: 3 = text, written by the read finish
  uint8_t host_data[4];      // offset 4: never touched
  char value[88];            // offset 8: a 32-bit number or a text
};
#pragma pack(pop)

static_assert(sizeof(DriverConfig) == 296, "DriverConfig is 296 bytes");
static_assert(offsetof(DriverConfig, ReplyTimeoutMs) == 20, "ReplyTimeoutMs");
static_assert(offsetof(DriverConfig, FrameGapMs) == 24, "FrameGapMs");
static_assert(offsetof(DriverConfig, WatchdogSeconds) == 288, "WatchdogSeconds");
static_assert(sizeof(DriverValue) == 96, "DriverValue is 96 bytes");
static_assert(offsetof(DriverValue, value) == 8, "value area at offset 8");

// Type code of a text value.
constexpr int32_t kDriverValueText = 3;

// Status codes reported to the host.
enum UDrvStatus : int {
  kStatusOk = 0,
  kStatusBadHeader = 2,
  kStatusNoColon = 5,        // internal to the address services
  kStatusNotTx = 9,
  kStatusNotConnected = 10,
  kStatusReplyTimeout = 14,
};

extern "C" {

// Lifecycle.
UDRV_API int UDRV_CALL UDrvOpen(uint32_t host_value, const DriverConfig* config,
                                char* version, int* status);
UDRV_API int UDRV_CALL UDrvClose(void);
UDRV_API int UDRV_CALL UDrvOnIdle(void);
UDRV_API int UDRV_CALL UDrvValidLong1(int value);
UDRV_API int UDRV_CALL UDrvExecuteMessage(void);
UDRV_API int UDRV_CALL UDrvGetUnsolicitedMessage(void);
UDRV_API int UDRV_CALL UDrvProcessUnsolicitedReadMessage(void);
UDRV_API int UDRV_CALL UDrvProcessUnsolicitedReadMessageExt(void);

// Address services.
UDRV_API int UDRV_CALL UDrvValidHeader(char* header);
UDRV_API int UDRV_CALL UDrvValidAddress(const char* header, char* address);
UDRV_API int UDRV_CALL UDrvCompareAddress(const char* station1,
                                          const char* full_address1,
                                          const char* station2,
                                          const char* full_address2);
UDRV_API int UDRV_CALL UDrvGetHeaderAddress(const char* station1,
                                            const char* full_address1,
                                            const char* station2,
                                            const char* full_address2,
                                            char* header_out,
                                            char* address_out);
UDRV_API int UDRV_CALL UDrvGetType(const char* header, const char* address);

// Read cycle.
UDRV_API int UDRV_CALL UDrvReadGroupStart(const char* station,
                                          const char* header,
                                          const char* const* addresses,
                                          int count, int* status);
UDRV_API int UDRV_CALL UDrvReadGroupFinish(DriverValue* values, int count,
                                           int* status);

// Write cycle.
UDRV_API int UDRV_CALL UDrvWriteItemStart(const char* station,
                                          const char* header,
                                          const char* address,
                                          const DriverValue* value,
                                          int* status);
UDRV_API int UDRV_CALL UDrvWriteGroupStart(const char* station,
                                           const char* header,
                                           const char* const* addresses,
                                           const DriverValue* values,
                                           int count, int* status);
UDRV_API int UDRV_CALL UDrvWriteItemFinish(int* status);
UDRV_API int UDRV_CALL UDrvWriteGroupFinish(int* status);

}  // extern "C"

// Reception callbacks, C++ linkage on purpose: the link library finds them
// under their decorated names.
UDRV_API void UDRV_CALL HandTCPInts(void* handle, unsigned char byte);
UDRV_API void UDRV_CALL HandTCPIntsExt(void* handle, unsigned char* data,
                                       int length);

#endif  // TCPMSG_INCLUDE_UDRV_H_
