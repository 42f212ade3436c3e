// Every station takes a descriptor in the host's process and one in the
// stations' process: both raise their soft limit to the hard one.

#ifndef TCPMSG_BENCH_E2E_DESCRIPTOR_LIMIT_H_
#define TCPMSG_BENCH_E2E_DESCRIPTOR_LIMIT_H_

#include <sys/resource.h>

namespace tcpmsg_bench {

inline void RaiseDescriptorLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_DESCRIPTOR_LIMIT_H_
