#include "address/address_syntax.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/trace.h"

namespace tcpmsg {

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

bool IsX(char c) { return c == 'X' || c == 'x'; }

// The white space that C's isspace accepts in the "C" locale, fixed here so
// that the host's locale cannot change how an address reads.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an optionally signed base-10 number at the start of text, clamped to
// the 32-bit range (every digit is consumed even past the limit). *end is
// the character after the last digit, or text itself when there is no digit,
// so that a blank or a sign without digits is what the suffix check sees.
int32_t ParseNumber(const char* text, const char** end) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  if (!IsDigit(*p)) {
    *end = text;
    return 0;
  }
  // Magnitude kept in 64 bits and stopped at one past INT32_MAX's magnitude,
  // which is enough to tell both limits apart.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN)
                                 : static_cast<int64_t>(INT32_MAX);
  int64_t magnitude = 0;
  while (IsDigit(*p)) {
    if (magnitude <= limit) magnitude = magnitude * 10 + (*p - '0');
    ++p;
  }
  *end = p;
  if (magnitude > limit) magnitude = limit;
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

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
  address->number = ParseNumber(text, &end);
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
