// How a connection cuts what it reads into blocks, and which endpoints get
// which way (VEXLINK_FRAMING).
//
// The variable holds rules separated by ';'. A rule is a framing, "blocks"
// or "lines", alone or followed by ':' and the endpoints it is for,
// separated by ',':
//   4660          port 4660 on any host
//   5000-5010     ports 5000 to 5010 on any host
//   scale1:4001   port 4001 on host scale1 (the host text as the station's
//                 address gives it, letters in either case)
//   scale1:*      any port on host scale1
//   [fe80::1]:80  an IPv6 address in brackets
// An endpoint takes the framing of the first rule that names it, else that
// of the rule without endpoints (at most one), else blocks. Spaces around
// the parts are ignored. Examples:
//   lines                      every station
//   lines:4660,5000-5010       those ports, blocks elsewhere
//   lines;blocks:scale1:4001   every station but one
// Anything else is rejected as a whole, and every station gets blocks.

#ifndef TCPMSG_LINK_FRAMING_H_
#define TCPMSG_LINK_FRAMING_H_

#include <string>
#include <string_view>
#include <vector>

#include "link/vexlink.h"

namespace tcpmsg {
namespace link {

// The values of VEXNET_FRAMING_*, as the statistics give them.
enum class Framing {
  kBlocks = VEXNET_FRAMING_BLOCKS,  // one read, one block
  kLines = VEXNET_FRAMING_LINES,    // one line, one block
};

const char* FramingName(Framing framing);

class FramingRules {
 public:
  // Every endpoint gets blocks.
  FramingRules() = default;

  // The rules of text; false with *why set (and *rules untouched) when the
  // text is not made of rules as above.
  static bool Parse(std::string_view text, FramingRules* rules,
                    std::string* why);

  Framing For(std::string_view host, int port) const;

  // The rules written back, normalised, the framing for other endpoints
  // last: "blocks", "lines", "lines:4660,5000-5010;blocks".
  std::string Describe() const;

 private:
  struct Target {
    std::string host;    // "" for any host; lower case
    int first_port = 0;  // 0 (with last_port 0): any port
    int last_port = 0;
  };
  struct Rule {
    Framing framing = Framing::kBlocks;
    std::vector<Target> targets;
  };

  std::vector<Rule> rules_;  // those with endpoints, in order
  Framing fallback_ = Framing::kBlocks;
  bool has_fallback_ = false;
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_FRAMING_H_
