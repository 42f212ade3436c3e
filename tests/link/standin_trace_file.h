// Trace files of the test's own, for the writer's file seam
// (TraceWriterOptions::open_file): they keep what is written, and while the
// test holds them a write blocks until the test releases it, as a write on
// a hung file system does.
//
// Threads: the files are written on writer threads, everything else runs
// on the test's. One mutex guards it all. The files share the state with
// the test, so a file whose writer was abandoned inside a write may outlive
// the test's object; the test must release before it ends.

#ifndef TCPMSG_TESTS_LINK_STANDIN_TRACE_FILE_H_
#define TCPMSG_TESTS_LINK_STANDIN_TRACE_FILE_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "link/trace_writer.h"

namespace tcpmsg {
namespace test {

class StandInTraceFiles {
 public:
  static constexpr std::chrono::seconds kWait{10};

  StandInTraceFiles() : state_(std::make_shared<State>()) {}
  ~StandInTraceFiles() { Release(); }

  // Opens a stand-in whatever the path.
  link::TraceFileOpener Opener() const {
    std::shared_ptr<State> state = state_;
    return [state](const std::string&) -> std::unique_ptr<link::TraceFile> {
      std::lock_guard<std::mutex> lock(state->mu);
      ++state->opened;
      return std::make_unique<File>(state);
    };
  }

  // Writes from now on block until Release.
  void Hold() {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->held = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      state_->held = false;
    }
    state_->changed.notify_all();
  }

  // Waits until a write is blocked (true), for at most kWait.
  bool WaitForBlockedWrite() const {
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->changed.wait_for(lock, kWait,
                                    [&] { return state_->blocked > 0; });
  }
  // Waits until count files have been closed (true), for at most kWait.
  bool WaitForClosed(int count) const {
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->changed.wait_for(lock, kWait,
                                    [&] { return state_->closed >= count; });
  }

  std::string written() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->written;
  }
  int opened() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->opened;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable changed;
    bool held = false;
    int blocked = 0;  // writes waiting now
    int opened = 0;
    int closed = 0;
    std::string written;
  };

  class File final : public link::TraceFile {
   public:
    explicit File(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~File() override {
      {
        std::lock_guard<std::mutex> lock(state_->mu);
        ++state_->closed;
      }
      state_->changed.notify_all();
    }

    // Ignores give_up_at, as a write on a hung file system does.
    WriteResult Write(const char* data, size_t size,
                      Clock::time_point) override {
      std::unique_lock<std::mutex> lock(state_->mu);
      ++state_->blocked;
      state_->changed.notify_all();
      state_->changed.wait(lock, [&] { return !state_->held; });
      --state_->blocked;
      state_->written.append(data, size);
      size_ += size;
      return {size, false};
    }
    bool rotatable() const override { return false; }
    uint64_t size() const override { return size_; }

   private:
    const std::shared_ptr<State> state_;
    uint64_t size_ = 0;
  };

  std::shared_ptr<State> state_;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_LINK_STANDIN_TRACE_FILE_H_
