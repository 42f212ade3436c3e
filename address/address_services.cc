// The address services: the host validates, orders, matches and types tag
// addresses through these. Each call works on records of its own and leaves
// nothing behind but its trace lines and the canonical texts it writes into
// the host's buffers (at most 4 bytes of header, 13 of address). No driver
// state is read or written, so any host thread may call them.
//
// A full address that does not parse (no colon, or a header that is neither
// TX nor RX) leaves its local records as they were built: direction 0,
// number 0, suffix 0. The outcome is therefore fixed: such an address prints
// as "RX:" and "0", orders below RX and TX of the same station name (0 is
// below 'R'), and matches only another unparsed address of the same station
// whose number is also 0.

#include <cstring>

#include "address/address_syntax.h"
#include "address/header_data.h"
#include "platform/trace.h"
#include "udrv.h"

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Orders two station names as unsigned bytes; a name that is a prefix of the
// other is the smaller. Case matters and nothing is trimmed.
int CompareNames(const char* a, const char* b) {
  const int order = std::strcmp(a, b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

using tcpmsg::CAddressData;
using tcpmsg::CHeaderData;
using tcpmsg::DriverTrace;

extern "C" {

UDRV_API int UDRV_CALL UDrvValidHeader(char* header) {
  try {
    const char* text = OrEmpty(header);
    DriverTrace("UDrvValidHeader(%s)", text);
    CHeaderData parsed;
    if (tcpmsg::GetHeader(&parsed, "", text) != 0) return kStatusBadHeader;
    // A valid header is at least two characters long, so header is not null.
    tcpmsg::FormatHeader(parsed, header);
    return kStatusOk;
  } catch (...) {
    return kStatusBadHeader;
  }
}

UDRV_API int UDRV_CALL UDrvValidAddress(const char* header, char* address) {
  try {
    const char* header_text = OrEmpty(header);
    const char* address_text = OrEmpty(address);
    DriverTrace("UDrvValidAddress(%s, %s)", header_text, address_text);
    CHeaderData parsed_header;
    if (tcpmsg::GetHeader(&parsed_header, "", header_text) != 0) {
      return kStatusBadHeader;
    }
    CAddressData parsed_address;
    tcpmsg::GetAddress(&parsed_address, address_text);
    if (address != nullptr) tcpmsg::FormatAddress(parsed_address, address);
    return kStatusOk;
  } catch (...) {
    return kStatusBadHeader;
  }
}

UDRV_API int UDRV_CALL UDrvCompareAddress(const char* station1,
                                          const char* full_address1,
                                          const char* station2,
                                          const char* full_address2) {
  try {
    station1 = OrEmpty(station1);
    station2 = OrEmpty(station2);
    // Both parses run for their trace lines even though only the station
    // names and the directions decide; the statuses are not consulted.
    CHeaderData first;
    CHeaderData second;
    CAddressData unused;
    tcpmsg::GetFullAddress(station1, full_address1, &first, &unused);
    tcpmsg::GetFullAddress(station2, full_address2, &second, &unused);

    const int by_name = CompareNames(station1, station2);
    if (by_name != 0) return by_name;
    const signed char a = static_cast<signed char>(first.direction);
    const signed char b = static_cast<signed char>(second.direction);
    return a < b ? -1 : (a > b ? 1 : 0);
  } catch (...) {
    return 0;
  }
}

UDRV_API int UDRV_CALL UDrvGetHeaderAddress(const char* station1,
                                            const char* full_address1,
                                            const char* station2,
                                            const char* full_address2,
                                            char* header_out,
                                            char* address_out) {
  try {
    station1 = OrEmpty(station1);
    station2 = OrEmpty(station2);
    CHeaderData first_header;
    CAddressData first_address;
    CHeaderData second_header;
    CAddressData second_address;
    tcpmsg::GetFullAddress(station1, full_address1, &first_header,
                           &first_address);
    tcpmsg::GetFullAddress(station2, full_address2, &second_header,
                           &second_address);

    // The canonical texts go to the host's buffers; a missing buffer gets a
    // local one so that the trace line still shows what would be there.
    char local_header[tcpmsg::kHeaderTextBytes];
    char local_address[tcpmsg::kAddressTextBytes];
    char* header_text = header_out != nullptr ? header_out : local_header;
    char* address_text = address_out != nullptr ? address_out : local_address;
    tcpmsg::FormatHeader(second_header, header_text);
    tcpmsg::FormatAddress(second_address, address_text);

    // Suffixes are left out on purpose: 12 and 12H name the same item.
    const int same = first_header.station == second_header.station &&
                     first_header.direction == second_header.direction &&
                     first_address.number == second_address.number;
    DriverTrace("UDrvGetHeaderAddress({%s|%s}{%s|%s}[%s:%s])=%d", station1,
                OrEmpty(full_address1), station2, OrEmpty(full_address2),
                header_text, address_text, same);
    return same;
  } catch (...) {
    return 0;
  }
}

UDRV_API int UDRV_CALL UDrvGetType(const char* header, const char* address) {
  try {
    header = OrEmpty(header);
    address = OrEmpty(address);
    // Parsed for the trace lines only: every tag has type 1.
    CHeaderData parsed_header;
    CAddressData parsed_address;
    tcpmsg::GetHeader(&parsed_header, "0", header);
    tcpmsg::GetAddress(&parsed_address, address);
    DriverTrace("UDrvGetType(%s:%s)", header, address);
    return 1;
  } catch (...) {
    return 1;
  }
}

}  // extern "C"
