// The statistics in the Prometheus text format (version 0.0.4), as the
// textfile collectors of the node exporter and the Windows exporter read it:
// every family once, its HELP and TYPE lines first, no sample timestamps.
// Endpoints are told apart by the labels host and port. A family without
// samples (no endpoint, no try due, no block yet) is left out whole.
//
// Families (per endpoint unless said otherwise):
//   vexlink_metrics_written_timestamp_seconds  when the file was made (Unix)
//   vexlink_endpoints                          endpoints known
//   vexlink_endpoint_state{state=...}          1 for its state, 0 for the others
//   vexlink_endpoint_info{framing=,reason=}    1
//   vexlink_endpoint_handle                    current handle, 0 for none
//   vexlink_endpoint_state_seconds             time in that state
//   vexlink_endpoint_next_try_seconds          only while a try is due
//   vexlink_endpoint_last_block_age_seconds    only once a block came
//   vexlink_endpoint_connects_total            counter
//   vexlink_endpoint_blocks_total              counter
//   vexlink_endpoint_received_bytes_total      counter
//   vexlink_endpoint_held_texts                texts the host has not read
//   vexlink_endpoint_held_bytes                their text bytes
//   vexlink_endpoint_held_cost_bytes           their cost as the limits count

#ifndef TCPMSG_LINK_METRICS_TEXT_H_
#define TCPMSG_LINK_METRICS_TEXT_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "link/vexlink.h"

namespace tcpmsg {
namespace link {

// Label values are cut to this many bytes before they are escaped.
constexpr std::size_t kMaxLabelValueBytes = 255;

std::string MetricsText(const std::vector<VexnetStats>& records,
                        std::chrono::system_clock::time_point written);

// Appends value as the text between a label value's quotes: cut to
// kMaxLabelValueBytes at a character boundary, each byte that is not part
// of valid UTF-8 replaced by U+FFFD (a collector refuses the whole file
// over one such byte), then backslash, double quote and line feed escaped
// as \\, \" and \n.
void AppendLabelValue(std::string_view value, std::string* out);

// The state's label value: "connecting", "connected", "retrying",
// "paused", "ended"; "unknown" for anything else.
const char* StateName(int state);

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_METRICS_TEXT_H_
