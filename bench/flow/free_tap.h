// A tap on the texts the driver gives back to the link library, so the
// benchmark sees every message text whole once the host has read it, where
// the host itself sees at most 80 characters of its presentation.
//
// The driver copies each block into a text from VEXNETAlloc (zero-
// terminated, one more byte than the block) and frees it with VEXNETFree
// inside the read finish that hands the message to the host, on the host's
// thread. The benchmark executable exports VEXNETFree itself; the driver,
// loaded by path, binds its call to the executable's definition (the
// executable comes first in symbol lookup), which shows the text to the
// sink of the calling thread and then hands the block to the link library's
// own VEXNETFree, so the library's accounting of what the driver holds is
// untouched.
//
// The sink is per thread: set on the host's thread, it sees the texts that
// the host's reads free, and no other. A text's length is taken up to its
// terminating zero: the benchmark's streams hold no zero byte.

#ifndef TCPMSG_BENCH_FLOW_FREE_TAP_H_
#define TCPMSG_BENCH_FLOW_FREE_TAP_H_

#include <cstddef>
#include <cstdint>

#include "link/vexlink.h"

namespace tcpmsg_bench {

using FreeFn = int(VEXLINK_CALL*)(void*);
using TextSink = void (*)(const unsigned char* text, size_t length,
                          void* context);

// The link library's own VEXNETFree; set before the driver opens.
void SetLinkFree(FreeFn free);

// Shows every text freed on the calling thread to sink(text, length,
// context) until a call with a null sink. Runs under the driver's registry
// lock: the sink must be quick and must not call the driver.
void SetFreeSink(TextSink sink, void* context);

// Texts freed where no sink was set: on another thread, or on this one
// before or after the sink.
uint64_t UnseenFrees();

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_FLOW_FREE_TAP_H_
