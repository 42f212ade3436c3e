#include "station/station_data.h"

#include <utility>

#include "platform/platform.h"
#include "station/registry.h"

namespace tcpmsg {

CStationData::CStationData(std::string station_name, size_t registry_position)
    : name(std::move(station_name)), position(registry_position) {
  SplitStationName(name.c_str(), &host_, &port_);
}

void CStationData::QueueMessage(CMsg* msg) {
  msg->set_number(++message_counter);
  queue.push_back(msg);
}

std::unique_ptr<CMsg> CStationData::TakeMessage(int position) {
  if (position < 0) return nullptr;
  std::unique_ptr<CMsg> msg(queue.Take(static_cast<size_t>(position)));
  if (msg == nullptr) return nullptr;
  // A connection whose messages wait unread is not silent: the host is
  // behind, not the station, and the link library may have stopped reading
  // it until the host catches up. Its silence counts from now on, so that
  // whatever the link library still has to deliver gets the full watchdog
  // time to arrive.
  if (queue.empty()) activity_tick = platform::TickCount();
  return msg;
}

}  // namespace tcpmsg
