// tcpmsg-host --stations-file: station names kept in a file, one a line,
// for a plant with more devices than a command line holds.

#ifndef TCPMSG_TOOLS_HOST_STATIONS_FILE_H_
#define TCPMSG_TOOLS_HOST_STATIONS_FILE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace tcpmsg_tools {

struct StationsFileEntry {
  std::string name;
  int line = 0;  // from 1
};

// The most a stations file may hold; a bigger one (or a device file that
// never ends) is refused rather than read into memory.
constexpr size_t kMaxStationsFileBytes = 16 * 1024 * 1024;

// The names in a file's text: one a line (lines end at LF), white space
// around it removed (a CR of a CR LF end included); empty lines and lines
// whose first non-blank character is '#' are skipped. In file order.
std::vector<StationsFileEntry> ParseStationsText(const std::string& text);

// Reads and parses the file at path. Returns false with a one-line reason
// naming the file when it cannot be read or is bigger than
// kMaxStationsFileBytes.
bool ReadStationsFile(const std::string& path,
                      std::vector<StationsFileEntry>* entries,
                      std::string* error);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_STATIONS_FILE_H_
