// The metrics file named by VEXLINK_METRICS: the statistics in the
// Prometheus text format (metrics_text.h), made anew every interval by a
// thread of its own and never by the I/O thread.
//
// Each file is written whole to "<path>.tmp" in the same folder and then
// renamed onto path, so a reader (a textfile collector, which reads only
// "*.prom") sees either the previous file or the new one, never a part.
// A file that cannot be written (a missing folder, a full disk, on Windows
// a reader holding path open) is traced once, its temporary file removed,
// and tried again at the next interval; the next failure after a success
// is traced again.
//
// Threads and lifetime: Start runs the writer on a pinned thread
// (module_pin.h) between the service's Init and Shutdown. collect is called
// on the writer thread under the writer's own lock, never after Stop has
// taken that lock, so it may use what its owner tears down once Stop
// returns; it must not wait on the I/O thread. Stop hands over the last
// records and waits, until a bound, for the thread to write them and end.
// A thread still inside a write then (a hung file system) is left to end by
// itself: it writes nothing more and touches nothing of its owner.

#ifndef TCPMSG_LINK_METRICS_WRITER_H_
#define TCPMSG_LINK_METRICS_WRITER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/vexlink.h"

namespace tcpmsg {
namespace link {

constexpr std::chrono::milliseconds kMetricsInterval{10000};

struct MetricsWriterOptions {
  std::string path;
  std::chrono::milliseconds interval = kMetricsInterval;
  // The records of the moment; see the threads above.
  std::function<std::vector<VexnetStats>()> collect;
};

class MetricsWriter {
 public:
  // Writes a first file at once, then one every interval. Null, traced,
  // when no thread could be started.
  static std::unique_ptr<MetricsWriter> Start(MetricsWriterOptions options);

  // Stops at the latest (Stop(nullopt, now + 200 ms)) if Stop was not called.
  ~MetricsWriter();

  MetricsWriter(const MetricsWriter&) = delete;
  MetricsWriter& operator=(const MetricsWriter&) = delete;

  // From now on collect is no longer called. The thread writes last, when
  // given, as its final file and ends; this waits for it until until at the
  // latest. Once only; later calls return at once.
  void Stop(std::optional<std::vector<VexnetStats>> last,
            std::chrono::steady_clock::time_point until);

 private:
  struct Shared;
  explicit MetricsWriter(std::shared_ptr<Shared> shared);
  static void Run(const std::shared_ptr<Shared>& shared);

  const std::shared_ptr<Shared> shared_;  // co-owned by the thread
};

// Writes text to path through "<path>.tmp", renamed onto path. False, with
// the reason in *error and no temporary file left, when it could not.
bool ReplaceFileWith(const std::string& path, const std::string& text,
                     std::string* error);

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_METRICS_WRITER_H_
