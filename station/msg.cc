#include "station/msg.h"

#include <cstring>
#include <new>

#include "link/vexlink.h"

namespace tcpmsg {

CMsg* CMsg::Create(const unsigned char* data, int length) {
  CMsg* msg = new (std::nothrow) CMsg;
  if (msg == nullptr) return nullptr;
  if (length < 0) length = 0;
  msg->length_ = length;
  // length + 1 cannot overflow: length is at most INT_MAX - 1 here, since
  // VEXNETAlloc takes an int count.
  void* block = length < INT32_MAX ? VEXNETAlloc(length + 1, 1) : nullptr;
  if (block == nullptr) {
    msg->length_ = 0;
    return msg;
  }
  msg->text_ = static_cast<unsigned char*>(block);
  if (length > 0) std::memcpy(msg->text_, data, static_cast<size_t>(length));
  msg->text_[length] = 0;
  return msg;
}

CMsg::~CMsg() {
  if (text_ != nullptr) VEXNETFree(text_);
}

}  // namespace tcpmsg
