// The records that header and address texts parse into.

#ifndef TCPMSG_ADDRESS_HEADER_DATA_H_
#define TCPMSG_ADDRESS_HEADER_DATA_H_

#include <cstdint>
#include <string>

namespace tcpmsg {

// One parsed header: the station text that came with it and the direction,
// 'T' (TX) or 'R' (RX). The direction is written only by a successful parse;
// until then it holds whatever the owner initialised it with.
struct CHeaderData {
  std::string station;  // owned copy; an absent station text is stored as ""
  char direction = 0;
};

// One parsed address: number and suffix (72, the letter H, or 0). The suffix
// is a full int on purpose: printers pass it on as a character code.
struct CAddressData {
  int32_t number = 0;
  int32_t suffix = 0;
};

constexpr int32_t kSuffixH = 72;  // 'H'

// Bytes the printers may write: "TX:" plus terminator, and "-2147483648H"
// plus terminator.
constexpr size_t kHeaderTextBytes = 4;
constexpr size_t kAddressTextBytes = 13;

}  // namespace tcpmsg

#endif  // TCPMSG_ADDRESS_HEADER_DATA_H_
