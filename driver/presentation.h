// The text a read hands to the host for one message: "%04X|%s", cut to 80
// characters.

#ifndef TCPMSG_DRIVER_PRESENTATION_H_
#define TCPMSG_DRIVER_PRESENTATION_H_

#include <cstddef>

#include "station/msg.h"

namespace tcpmsg {

constexpr size_t kPresentationMax = 80;  // characters, terminator not counted

// Writes the presentation of msg into out (kPresentationMax + 1 bytes) and
// returns its length. A message without a text shows as the number and the
// bar. Reads at most kPresentationMax bytes of the text, however long it is.
size_t FormatPresentation(const CMsg& msg, char* out);

}  // namespace tcpmsg

#endif  // TCPMSG_DRIVER_PRESENTATION_H_
