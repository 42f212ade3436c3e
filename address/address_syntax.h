// Parsers and printers for header, address and full-address texts.
//
// The parsers are lenient and write one trace line each (through
// DriverTrace). Texts are zero-terminated; a null text counts as empty.
// None of these routines throws or keeps state.

#ifndef TCPMSG_ADDRESS_ADDRESS_SYNTAX_H_
#define TCPMSG_ADDRESS_ADDRESS_SYNTAX_H_

#include "address/header_data.h"

namespace tcpmsg {

// Judges the header by its first two characters: T/t then X/x gives 'T',
// R/r then X/x gives 'R'. Replaces header->station with station (null: "")
// on every outcome; sets the direction only on success.
// Returns 0, or 2 when the header is neither TX nor RX.
int GetHeader(CHeaderData* header, const char* station, const char* text);

// Reads an optionally signed decimal number (saturating at the 32-bit
// limits) and the one character after its digits ('H' or 'h' sets the
// suffix to 72). Never fails; always returns 0.
int GetAddress(CAddressData* address, const char* text);

// Splits "header:address" at the last colon and parses both halves.
// Returns 0; 2 for a bad header (address untouched); 5 when there is no
// colon (direction and address untouched). full_address is never modified.
int GetFullAddress(const char* station, const char* full_address,
                   CHeaderData* header, CAddressData* address);

// Writes "TX:" for direction 'T', "RX:" for anything else: 4 bytes.
void FormatHeader(const CHeaderData& header, char* out);

// Writes "%d%c" of number and suffix: at most 13 bytes. With suffix 0 the
// text ends after the digits and a second terminator follows.
void FormatAddress(const CAddressData& address, char* out);

}  // namespace tcpmsg

#endif  // TCPMSG_ADDRESS_ADDRESS_SYNTAX_H_
