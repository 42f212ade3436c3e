#include "address/address_syntax.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/decimal.h"
#include "platform/trace.h"

namespace tcpmsg {

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

bool IsX(char c) { return c == 'X' || c == 'x'; }

}  // namespace

int GetHeader(CHeaderData* header, const char* station, const char* text) {
  station = OrEmpty(station);
  text = OrEmpty(text);
  header->station = station;

  // text[1] is read only once text[0] has matched, so it is at worst the
  // terminator of a one-character text.
  char direction = 0;
  const char c0 = text[0];
  if ((c0 == 'T' || c0 == 't') && IsX(text[1])) {
    direction = 'T';
  } else if ((c0 == 'R' || c0 == 'r') && IsX(text[1])) {
    direction = 'R';
  }

  if (direction == 0) {
    DriverTrace("GetHeader(%s,%s) ERROR TX: o RX:", station, text);
    return 2;
  }
  header->direction = direction;
  DriverTrace("GetHeader(%s,%s) %c:", station, text, direction);
  return 0;
}

int GetAddress(CAddressData* address, const char* text) {
  text = OrEmpty(text);
  const char* end = text;
  address->number = ReadDecimal(text, &end);
  address->suffix = (*end == 'H' || *end == 'h') ? kSuffixH : 0;
  // With suffix 0, %c puts a zero character into the trace text, which ends
  // the line right after the number.
  DriverTrace("GetAddress(%s)%d%c", text, static_cast<int>(address->number),
              static_cast<int>(address->suffix));
  return 0;
}

int GetFullAddress(const char* station, const char* full_address,
                   CHeaderData* header, CAddressData* address) {
  station = OrEmpty(station);
  full_address = OrEmpty(full_address);
  DriverTrace("GetFullAddress (%s,%s)", station, full_address);
  header->station = station;

  const char* colon = std::strrchr(full_address, ':');
  if (colon == nullptr) {
    DriverTrace("GetFullAddress (%s,%s) ERROR faltan los : en address",
                station, full_address);
    return 5;
  }
  // The header half gets a text of its own: the caller's text stays intact.
  const std::string header_text(full_address, colon);
  if (GetHeader(header, station, header_text.c_str()) != 0) return 2;
  GetAddress(address, colon + 1);
  return 0;
}

void FormatHeader(const CHeaderData& header, char* out) {
  std::memcpy(out, header.direction == 'T' ? "TX:" : "RX:",
              kHeaderTextBytes);
}

void FormatAddress(const CAddressData& address, char* out) {
  // "%d%c": with suffix 0 the character is itself a terminator, followed by
  // the one snprintf adds. The longest case, -2147483648H, takes all 13
  // bytes, so the bound never cuts anything.
  std::snprintf(out, kAddressTextBytes, "%d%c",
                static_cast<int>(address.number),
                static_cast<int>(address.suffix));
}

}  // namespace tcpmsg
