/*
 * Counts system calls with one kernel counter per thread, all created by Open on the calling
 * thread. Start zeroes the counters and enables them together; Stop disables them, then reads each
 * one into the total and picks out the caller's own. The descriptors stay open for further Start
 * and Stop pairs until the destructor closes them.
 */
#include "bench/e2e/syscall_count.h"

#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tcpmsg_bench {
namespace {

// The tracepoint's id, or -1.
long SysEnterId() {
  // tracefs may be mounted on its own or reached through debugfs, so both places are tried.
  for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                           "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) continue;
    long id = -1;
    if (std::fscanf(file, "%ld", &id) != 1) id = -1;
    std::fclose(file);
    if (id >= 0) return id;
  }
  return -1;
}

std::vector<pid_t> Threads() {
  std::vector<pid_t> threads;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return threads;
  while (dirent* entry = readdir(dir)) {
    const int tid = std::atoi(entry->d_name);
    // atoi gives 0 for "." and "..", which drops them.
    if (tid > 0) threads.push_back(tid);
  }
  closedir(dir);
  return threads;
}

uint64_t ReadCount(int fd) {
  uint64_t count = 0;
  if (read(fd, &count, sizeof count) != sizeof count) return 0;
  return count;
}

}  // namespace

SyscallCount::~SyscallCount() {
  for (int fd : fds_) close(fd);
}

bool SyscallCount::Open() {
  const long id = SysEnterId();
  if (id < 0) return false;
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  for (pid_t tid : Threads()) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.config = static_cast<uint64_t>(id);
    attr.disabled = 1;
    const int fd = static_cast<int>(
        syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
    if (fd < 0) {
      // Only the caller's own counter is essential, since Stop takes calling_thread_ from it.
      if (tid == self) return false;
      continue;  // a thread that ended meanwhile
    }
    fds_.push_back(fd);
    if (tid == self) own_fd_ = fd;
  }
  return own_fd_ >= 0;
}

void SyscallCount::Start() {
  for (int fd : fds_) ioctl(fd, PERF_EVENT_IOC_RESET, 0);
  // One call that enables every counter this thread opened; it enters the
  // kernel before they count.
  prctl(PR_TASK_PERF_EVENTS_ENABLE, 0, 0, 0, 0);
}

void SyscallCount::Stop() {
  // Disabling first keeps the read calls below out of the counts.
  prctl(PR_TASK_PERF_EVENTS_DISABLE, 0, 0, 0, 0);
  all_threads_ = 0;
  for (int fd : fds_) {
    const uint64_t count = ReadCount(fd);
    all_threads_ += count;
    if (fd == own_fd_) calling_thread_ = count;
  }
}

}  // namespace tcpmsg_bench
