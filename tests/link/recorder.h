// What a link library delivered, per handle, as its registered receiver saw
// it. One per process: the receiver is a plain C function.

#ifndef TCPMSG_TESTS_LINK_RECORDER_H_
#define TCPMSG_TESTS_LINK_RECORDER_H_

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "link/vexlink.h"

namespace tcpmsg {
namespace test {

class Recorder {
 public:
  static Recorder& Get();

  void Reset();

  // From now on a delivery for handle counts as late.
  void Forbid(void* handle);

  // The receiver disconnects each handle it gets a block for, through
  // disconnect (VEXNETDisconnect unless given).
  void DisconnectOnBlock(int (*disconnect)(void* handle) = nullptr);

  void Add(void* handle, const unsigned char* data, int length);

  bool WaitForBytes(void* handle, std::size_t count);
  std::string BytesFor(void* handle);
  std::vector<void*> Calls();
  int LateDeliveries();

  // The results of the receiver's own disconnects, once there are count.
  std::vector<int> WaitForDisconnectResults(std::size_t count);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<void*, std::string> bytes_;
  std::vector<void*> calls_;
  void* forbidden_ = nullptr;
  int late_deliveries_ = 0;
  int (*disconnect_)(void* handle) = nullptr;
  std::vector<int> disconnect_results_;
};

// The receiver to register: hands every block to Recorder::Get().
void VEXLINK_CALL RecordBlock(void* handle, unsigned char* data, int length);

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_LINK_RECORDER_H_
