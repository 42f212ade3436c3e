// The sequence fuzz target's input: a program of host calls and station
// events, read step by step from the front.
//
// Every byte string is a program. A step is an operation byte (taken modulo
// kOpCount) and its operands; operands that run past the end read as
// zeros, and every operand value means something. sequence_seeds.cc writes
// the seed corpus with ProgramWriter, the target reads it with
// ProgramReader, and both use the operand encodings below, so a seed means
// to the target what its writer meant.
//
// A program starts with the test clock's first reading (U32), then:
//
//   Open          U8 flags (1 no record, 2 no version buffer, 4 no status),
//                 U8 filler of the uninterpreted bytes, U16 ReplyTimeoutMs,
//                 U16 FrameGapMs, U32 WatchdogSeconds
//   Close, Idle   -
//   Stub          U8 which (0 UDrvValidLong1, 1 UDrvExecuteMessage,
//                 2 UDrvGetUnsolicitedMessage, 3 ..ProcessUnsolicitedReadMessage,
//                 4 ..ProcessUnsolicitedReadMessageExt), U32 value of the first
//   Service       U8 which (0 UDrvValidHeader: Text header; 1
//                 UDrvValidAddress: Text header, Text address; 2
//                 UDrvCompareAddress and 3 UDrvGetHeaderAddress: Station,
//                 Text full, Station, Text full, and for 3 U8 flags (1 no
//                 header buffer, 2 no address buffer); 4 UDrvGetType: Text
//                 header, Text address)
//   ReadStart     Station, Text header, U8 count, U8 flags (1 no address
//                 array, 2 no status), then max(count, 0) Text addresses
//   ReadFinish    U8 count, U8 flags (1 no values, 2 no status)
//   WriteItem     Station, Text header, Text address, U8 flags (1 no value,
//                 2 no status), Value
//   WriteGroup    Station, Text header, U8 count, U8 flags (1 no values, 2
//                 no address array, 4 no status), then max(count, 0) times
//                 Text address, Value
//   WriteFinish   U8 flags (1 through UDrvWriteGroupFinish, 2 no status)
//   SendBlock     Handle, Bytes: one block through HandTCPIntsExt
//   SendBytes     Handle, U8 n, then n times U8 gap, U8 byte: each byte
//                 through HandTCPInts after the clock moves on by the gap
//                 (below 0xF0: that many ms; from 0xF0: the frame gap plus
//                 gap - 0xF8, at least 0)
//   SendMalformed Handle, U8 kind (0 no data with a length of 1 + n, 1 a
//                 length of -1 - n), U8 n
//   HoldBack      U8 kind (0 the handle being connected, 1 a Handle
//                 operand follows), Bytes: the block the link library
//                 delivers during the next connect that it answers
//   StationEnds   Station: its endpoint's connection ends
//   Connects      Station, U8 mode (ScriptedNetwork::Mode) of its endpoint
//   Clock         U8 kind, U32 amount: the test clock moves forward by
//                 amount (0); by the frame gap (1), the watchdog time (2) or
//                 the reply time (3) plus int8_t(amount), at least 0; to
//                 2^32 - uint16_t(amount), just before the wrap (4)
//   Trace         U8 on (odd: a trace sink is set; even: removed)
//
// Operands:
//   Station  U8: a name of kStationNames (index modulo its size), or
//            kInline and Bytes (a name of the program's own), or kNull.
//   Text     the same, with the pool of its kind.
//   Handle   U8 h: h % 4 == 0: the connection of the endpoint of
//            kStationNames[(h / 4) % size], live or ended (null if it never
//            had one); 1: the (h / 4)-th handle the link library gave out,
//            modulo their number (null if none); 2: a handle it never gave
//            out, number h / 4; 3: the null handle.
//   Value    U32 type, U8 kind (0: Bytes then zeros; 1: all 88 bytes from
//            Bytes, repeated, no terminator), Bytes.
//   Bytes    U8 length (0xFF: U16 length follows), then that many bytes.
//   count    int8_t(U8) % 9: -8 to 8 (ReadCount).

#ifndef TCPMSG_FUZZ_SEQUENCE_PROGRAM_H_
#define TCPMSG_FUZZ_SEQUENCE_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace tcpmsg {
namespace fuzz {

enum Op : uint8_t {
  kOpen,
  kClose,
  kIdle,
  kStub,
  kService,
  kReadStart,
  kReadFinish,
  kWriteItem,
  kWriteGroup,
  kWriteFinish,
  kSendBlock,
  kSendBytes,
  kSendMalformed,
  kHoldBack,
  kStationEnds,
  kConnects,
  kClock,
  kTrace,
  kOpCount
};

// Clock kinds.
enum ClockKind : uint8_t {
  kClockBy,
  kClockFrameGap,
  kClockWatchdog,
  kClockReply,
  kClockBeforeWrap,
  kClockKinds
};

// Handle operand kinds (the low two bits).
enum HandleKind : uint8_t {
  kHandleOfStation,
  kHandleGiven,
  kHandleStranger,
  kHandleNull
};

// Text operand values outside the pools.
constexpr uint8_t kInline = 0xFE;
constexpr uint8_t kNull = 0xFF;

// Two names of one endpoint (plc1, plc1:4660, plc1:04660), names that
// differ only in case, ports that read as 0 or saturate, the empty name.
constexpr const char* kStationNames[] = {
    "plc1",        "plc1:4660", "PLC1", "10.0.0.7:4001", "plc1:04660",
    "",            ":80",       "a:b:c", "plc1:99999999999"};
constexpr const char* kHeaders[] = {"RX", "TX", "rx", "tX", "XX",
                                    "R",  "",   "RXY", "Tx:"};
constexpr const char* kAddresses[] = {"1",  "12H", "-7", "007h",
                                      "2147483648", "",   " +5H", "x"};
constexpr const char* kFullAddresses[] = {"RX:12H", "rx:007h", "TX:1",
                                          "TX:",    "12",      "XX:5",
                                          "",       "a:RX:3"};

template <size_t N>
constexpr size_t PoolSize(const char* const (&)[N]) {
  return N;
}

// Reads a program from the front; zeros past the end.
class ProgramReader {
 public:
  ProgramReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool done() const { return at_ >= size_; }

  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() {
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | (static_cast<uint32_t>(U16()) << 16);
  }
  std::string Bytes() {
    size_t n = U8();
    if (n == 0xFF) n = U16();
    if (n > size_ - at_) n = size_ - at_;
    std::string out(reinterpret_cast<const char*>(data_) + at_, n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Writes a program in the reader's encoding.
class ProgramWriter {
 public:
  ProgramWriter& U8(uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
  }
  ProgramWriter& U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    return U8(static_cast<uint8_t>(v >> 8));
  }
  ProgramWriter& U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    return U16(static_cast<uint16_t>(v >> 16));
  }
  ProgramWriter& Bytes(const std::string& bytes) {
    const size_t n = bytes.size() < 0xFFFF ? bytes.size() : 0xFFFF;
    if (n < 0xFF) {
      U8(static_cast<uint8_t>(n));
    } else {
      U8(0xFF).U16(static_cast<uint16_t>(n));
    }
    out_.append(bytes, 0, n);
    return *this;
  }
  ProgramWriter& Count(int count) { return U8(static_cast<uint8_t>(count)); }
  // A text operand: its index in pool, or inline, or kNull for null.
  template <size_t N>
  ProgramWriter& Text(const char* const (&pool)[N], const char* text) {
    if (text == nullptr) return U8(kNull);
    for (size_t i = 0; i < N; ++i) {
      if (std::string(pool[i]) == text) return U8(static_cast<uint8_t>(i));
    }
    return U8(kInline).Bytes(text);
  }

  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// A count operand: -8 to 8.
inline int ReadCount(ProgramReader* in) {
  return static_cast<int8_t>(in->U8()) % 9;
}

// Reads a text operand of pool; *null is set for kNull.
template <size_t N>
std::string ReadText(ProgramReader* in, const char* const (&pool)[N],
                     bool* null) {
  const uint8_t choice = in->U8();
  *null = choice == kNull;
  if (*null) return std::string();
  if (choice == kInline) {
    const std::string bytes = in->Bytes();
    return bytes.substr(0, bytes.find('\0'));  // as a C text reads it
  }
  return pool[choice % N];
}

}  // namespace fuzz
}  // namespace tcpmsg

#endif  // TCPMSG_FUZZ_SEQUENCE_PROGRAM_H_
