// A stations' process (tcpmsg_bench_stations, tcpmsg_bench_flow_stations),
// seen from the benchmark: started with its arguments, told "go" and
// "close" on its standard input, heard through the lines it prints
// ("ports ...", "accepted", "sent ...", "closed").
//
// A forked worker inherits the object and talks to the child through the
// same pipes; the process that started the child stops it.

#ifndef TCPMSG_BENCH_E2E_STATIONS_CHILD_H_
#define TCPMSG_BENCH_E2E_STATIONS_CHILD_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "bench/e2e/stream.h"

namespace tcpmsg_bench {

class StationsChild {
 public:
  StationsChild() = default;
  ~StationsChild() { Stop(); }

  StationsChild(const StationsChild&) = delete;
  StationsChild& operator=(const StationsChild&) = delete;

  // Starts program for the layout and waits (at most timeout_ms) for the
  // ports of its listeners, one per station.
  bool Start(const std::string& program, const StreamLayout& layout,
             int timeout_ms, std::string* error);

  // Starts program with args (after the program's name) and waits (at most
  // timeout_ms) for the ports of its listeners, one per station.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             int stations, int timeout_ms, std::string* error);

  const std::vector<int>& ports() const { return ports_; }

  // Writes one command line.
  bool Tell(const char* word, std::string* error);

  // Waits at most timeout_ms for the status line word, passing over the
  // lines before it.
  bool Await(const char* word, int timeout_ms, std::string* error);

  // Waits at most timeout_ms for a status line whose first word is word,
  // passing over the lines before it; *rest is what follows the word.
  bool AwaitLine(const char* word, int timeout_ms, std::string* rest,
                 std::string* error);

  // Closes the child's standard input, which makes it reset its connections
  // and end, and waits for it (killing it after a few seconds). Idempotent.
  void Stop();

 private:
  bool ReadLine(int timeout_ms, std::string* line, std::string* error);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;  // read past the last whole line
  std::vector<int> ports_;
};

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_STATIONS_CHILD_H_
