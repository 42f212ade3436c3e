// CMsg: one received message.

#ifndef TCPMSG_STATION_MSG_H_
#define TCPMSG_STATION_MSG_H_

#include <cstdint>

namespace tcpmsg {

class MessageQueue;

class CMsg {
 public:
  // Copies length bytes of data into a text of length + 1 bytes obtained
  // from VEXNETAlloc, zero-terminated. When that allocation fails the
  // message has length 0 and no text. Returns null only when the record
  // itself cannot be allocated. The number starts at 0; queuing numbers it.
  // Inside a delivery, call it on the delivering thread: the link library
  // attributes the text to the connection that is delivering.
  static CMsg* Create(const unsigned char* data, int length);

  // Gives the text back to the link library with VEXNETFree.
  ~CMsg();

  CMsg(const CMsg&) = delete;
  CMsg& operator=(const CMsg&) = delete;

  uint32_t number() const { return number_; }
  void set_number(uint32_t number) { number_ = number; }
  int32_t length() const { return length_; }
  // Null when no text buffer could be had: present it as an empty text.
  const unsigned char* text() const { return text_; }
  bool has_text() const { return text_ != nullptr; }

 private:
  friend class MessageQueue;

  CMsg() = default;

  uint32_t number_ = 0;
  int32_t length_ = 0;
  unsigned char* text_ = nullptr;  // owned; from VEXNETAlloc
  CMsg* next_ = nullptr;           // the next newer message of its queue
};

}  // namespace tcpmsg

#endif  // TCPMSG_STATION_MSG_H_
