/*
 * Appends at the tail and unlinks at a position, keeping both ends and the count in step.
 */
#include "station/message_queue.h"

namespace tcpmsg {

MessageQueue::~MessageQueue() {
  while (CMsg* msg = Take(0)) delete msg;
}

void MessageQueue::push_back(CMsg* msg) {
  msg->next_ = nullptr;
  if (tail_ == nullptr) {
    head_ = msg;
  } else {
    tail_->next_ = msg;
  }
  tail_ = msg;
  ++size_;
}

CMsg* MessageQueue::Take(size_t position) {
  if (position >= size_) return nullptr;
  CMsg* before = nullptr;
  CMsg* msg = head_;
  for (size_t i = 0; i < position; ++i) {
    before = msg;
    msg = msg->next_;
  }
  (before == nullptr ? head_ : before->next_) = msg->next_;
  // Taking the only message leaves tail_ null, which push_back relies on to set head_ again.
  if (tail_ == msg) tail_ = before;
  msg->next_ = nullptr;
  --size_;
  return msg;
}

}  // namespace tcpmsg
