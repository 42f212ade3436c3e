// A counting tap between the link library and the driver, so the benchmark
// knows how many bytes and blocks the link library handed the driver,
// whatever the driver's presentation shows of them.
//
// The benchmark executable exports VEXNETSetReceiver itself. The driver,
// loaded by path, binds its call of that operation to the executable's
// definition (the executable comes first in symbol lookup), which puts
// Tap() in front of the driver's receiver and hands Tap() to the link
// library's own VEXNETSetReceiver. Each block costs one more call and two
// atomic additions on the link library's I/O thread.

#ifndef TCPMSG_BENCH_E2E_RECEIVER_TAP_H_
#define TCPMSG_BENCH_E2E_RECEIVER_TAP_H_

#include <cstdint>

#include "link/vexlink.h"

namespace tcpmsg_bench {

using SetReceiverFn = int(VEXLINK_CALL*)(VexnetReceiver);

// The link library's own VEXNETSetReceiver; set before the driver opens.
void SetLinkReceiverSetter(SetReceiverFn setter);

// True once the driver has registered its receiver through the tap.
bool ReceiverTapped();

// Bytes and blocks handed to the driver's receiver so far. TappedBytes is
// an acquire load: the blocks counted in it are already queued by the
// driver and counted in TappedBlocks.
uint64_t TappedBytes();
uint64_t TappedBlocks();

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_RECEIVER_TAP_H_
