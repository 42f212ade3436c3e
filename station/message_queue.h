// A station's message queue, oldest first.
//
// A singly linked list through the messages themselves: appending a message
// never allocates and never fails, whatever the queue's length, so a
// received block costs its message record and its text and nothing more.

#ifndef TCPMSG_STATION_MESSAGE_QUEUE_H_
#define TCPMSG_STATION_MESSAGE_QUEUE_H_

#include <cstddef>
#include <iterator>

#include "station/msg.h"

namespace tcpmsg {

// Owns its messages. Not thread-safe: the owning record's lock guards it.
class MessageQueue {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CMsg*;
    using difference_type = std::ptrdiff_t;
    using pointer = CMsg* const*;
    using reference = CMsg* const&;

    explicit const_iterator(CMsg* at = nullptr) : at_(at) {}
    reference operator*() const { return at_; }
    const_iterator& operator++() {
      at_ = at_->next_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

   private:
    CMsg* at_;
  };

  MessageQueue() = default;
  ~MessageQueue();

  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  bool empty() const { return head_ == nullptr; }
  size_t size() const { return size_; }
  // The oldest message; the queue must not be empty.
  CMsg* front() const { return head_; }

  // Appends msg (not null, in no queue) as the newest; takes ownership.
  void push_back(CMsg* msg);

  // Unlinks the message at position (0 = oldest) and hands it to the
  // caller; null when position lies outside the queue. Position 0 costs
  // the same whatever the length; a later one walks to it.
  CMsg* Take(size_t position);

  const_iterator begin() const { return const_iterator(head_); }
  const_iterator end() const { return const_iterator(); }

 private:
  CMsg* head_ = nullptr;  // oldest
  CMsg* tail_ = nullptr;  // newest
  size_t size_ = 0;
};

}  // namespace tcpmsg

#endif  // TCPMSG_STATION_MESSAGE_QUEUE_H_
