#include "address/current_header.h"

namespace tcpmsg {

CHeaderData& CurrentHeader() {
  // Built on first use and destroyed at unload; until a start entry parses
  // into it, its station text is empty and its direction 0.
  static CHeaderData header;
  return header;
}

}  // namespace tcpmsg
