// The driver-wide current header record, into which the read and write
// starts parse their header. Exists from load with an empty station text and
// direction 0. Host thread only.

#ifndef TCPMSG_ADDRESS_CURRENT_HEADER_H_
#define TCPMSG_ADDRESS_CURRENT_HEADER_H_

#include "address/header_data.h"

namespace tcpmsg {

CHeaderData& CurrentHeader();

}  // namespace tcpmsg

#endif  // TCPMSG_ADDRESS_CURRENT_HEADER_H_
