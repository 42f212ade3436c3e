#include "station/station_data.h"

#include <new>

namespace tcpmsg {

CStationData::~CStationData() {
  for (CMsg* msg : queue) delete msg;
}

bool CStationData::QueueMessage(CMsg* msg) {
  try {
    queue.push_back(msg);
  } catch (const std::bad_alloc&) {
    delete msg;
    return false;
  }
  msg->set_number(++message_counter);
  return true;
}

void CStationData::RemoveMessage(int position) {
  if (position < 0 || static_cast<size_t>(position) >= queue.size()) return;
  CMsg* msg = queue[static_cast<size_t>(position)];
  queue.erase(queue.begin() + position);
  delete msg;
}

}  // namespace tcpmsg
