// Where the station simulator's messages come from: lines of a stream
// (standard input or a file), a counter in a text, or the demo's sample
// texts. Sources are pulled by the feed (feed.h), one message at a time.

#ifndef TCPMSG_TOOLS_STATION_MESSAGE_SOURCE_H_
#define TCPMSG_TOOLS_STATION_MESSAGE_SOURCE_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace tcpmsg_tools {

class MessageSource {
 public:
  enum class Fetch {
    kMessage,  // *message holds the next message
    kNotYet,   // nothing now; ask again later
    kEnd,      // the source is exhausted
  };

  virtual ~MessageSource() = default;

  // Never blocks for long, so the feed can notice a stop request.
  virtual Fetch Next(std::string* message) = 0;

  // Empty while the source can go on; once it cannot (a line source met a
  // line that is too long), why, as one line naming the source. Checked by
  // the feed whether or not a client is connected, so a broken source ends
  // the station at once.
  virtual std::string Error() const { return std::string(); }
};

// The longest line a line source takes as a message, without its line end.
constexpr size_t kMaxLineBytes = 64 * 1024;

// Lines of a stream, read on a thread of the source's own so that a
// terminal that types nothing never holds up the feed. Each non-empty line
// is one message, without its line end ("\n" or "\r\n"); empty lines are
// skipped. A line longer than kMaxLineBytes is not read into memory: the
// reader stops there and Error() names the source (name, e.g. the file's
// path) and the line. The reading thread is detached: a stream that never
// ends (a terminal) does not keep the process from exiting.
std::unique_ptr<MessageSource> NewLineSource(std::unique_ptr<std::istream> in,
                                             std::string name);

// Standard input as a line source. The stream is not owned.
std::unique_ptr<MessageSource> NewStdinLineSource();

// format with every "{n}" replaced by a counter that starts at 1, count
// messages in all (0: no end). "{n}" is the only placeholder; everything
// else, '%' included, is sent as written.
std::unique_ptr<MessageSource> NewCounterSource(std::string format,
                                                uint64_t count);

// The texts in turn, over and over, count messages in all (0: no end).
std::unique_ptr<MessageSource> NewCycleSource(std::vector<std::string> texts,
                                              uint64_t count);

// The sample texts of tcpmsg-host --demo.
std::vector<std::string> DemoTexts();

// format with each "{n}" replaced by n.
std::string ExpandCounter(const std::string& format, uint64_t n);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_STATION_MESSAGE_SOURCE_H_
