// Runs one side of one run in a process of its own, forked from the
// benchmark, so that every run starts from a freshly loaded driver (station
// records live as long as the driver is loaded) and its CPU time and memory
// are its own.
//
// The benchmark process must have no threads of its own when it forks.

#ifndef TCPMSG_BENCH_E2E_WORKER_H_
#define TCPMSG_BENCH_E2E_WORKER_H_

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>

namespace tcpmsg_bench {

// Runs body in a forked child, which fills out (size bytes) and hands it
// back whole through a pipe. False with a reason when the child dies, or
// gives no result within timeout_s.
bool RunInChild(const std::function<void(void* out)>& body, void* out,
                size_t size, int timeout_s, std::string* error);

// Runs body in a forked child and returns its result: plain data
// (trivially copyable) with a Fail(const std::string&) that marks it
// failed. A child that dies or gives no result in time, or whose body
// throws, yields a failed result that says so.
template <typename Body>
auto RunInWorker(const Body& body, int timeout_s) -> decltype(body()) {
  using Result = decltype(body());
  static_assert(std::is_trivially_copyable<Result>::value,
                "a worker's result crosses a pipe as bytes");
  Result result;
  std::string error;
  const bool got = RunInChild(
      [&body](void* out) {
        Result* child_result = static_cast<Result*>(out);
        try {
          *child_result = body();
        } catch (const std::exception& e) {
          child_result->Fail(std::string("exception: ") + e.what());
        }
      },
      &result, sizeof result, timeout_s, &error);
  if (got) return result;
  Result failed;
  failed.Fail(error);
  return failed;
}

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_WORKER_H_
