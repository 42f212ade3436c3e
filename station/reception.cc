// The reception callbacks. They run on whatever thread the link library
// delivers on and hold RegistryMutex() from the station lookup to their last
// field update, so a read finish never sees a half-queued message.

#include "station/reception.h"

#include <new>

#include "platform/platform.h"
#include "platform/trace.h"
#include "station/registry.h"
#include "station/registry_state.h"
#include "station/timing.h"
#include "udrv.h"

namespace tcpmsg {
namespace {

// Holds a block for a handle that a connect under way may be about to store.
// Returns false when no connect is under way or the parking space is full.
bool Park(RegistryState& reg, void* handle, const unsigned char* data,
          int length, uint32_t now) {
  if (reg.connects_in_progress == 0) return false;
  const size_t size = static_cast<size_t>(length);
  if (reg.parked_bytes + size > kMaxParkedBytes) return false;
  reg.parked.push_back(ParkedBlock{handle, {data, data + size}, now});
  reg.parked_bytes += size;
  return true;
}

// Closes the bytes gathered byte by byte as one message. Caller holds the
// lock; the trace line is written under it because the message may be taken
// by a read finish the moment the lock is released.
void CloseByteMessage(CStationData* station, uint32_t now) {
  CMsg* msg = CMsg::Create(station->receive_buffer, station->receive_count);
  if (msg == nullptr || !station->QueueMessage(msg)) {
    DriverTrace("HandInts ERROR %p <%d>", static_cast<void*>(station),
                static_cast<int>(station->receive_count));
  } else {
    const unsigned char* text = msg->text();
    DriverTrace("NUEVO MENSAJE: {%p}<%d>%s", static_cast<void*>(station),
                static_cast<int>(station->queue.size()),
                text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  station->reception_mark = now;
  station->activity_tick = now;
  station->receive_count = 0;
}

}  // namespace

void TraceDroppedBlock(void* handle, int length) {
  DriverTrace("HandIntsExt ERROR %p <%d>", handle, length);
}

void TraceDroppedByte(void* handle, unsigned char byte) {
  DriverTrace("HandInts ERROR %p <%c>", handle, byte);
}

bool ReceiveBlock(CStationData* station, const unsigned char* data, int length,
                  uint32_t now) {
  CMsg* msg = CMsg::Create(data, length);
  if (msg == nullptr || !station->QueueMessage(msg)) return false;
  station->reception_mark = now;
  station->activity_tick = now;
  return true;
}

}  // namespace tcpmsg

using tcpmsg::CStationData;
using tcpmsg::DriverTrace;

void UDRV_CALL HandTCPIntsExt(void* handle, unsigned char* data, int length) {
  try {
    if (length < 0 || (data == nullptr && length > 0)) {
      tcpmsg::TraceDroppedBlock(handle, length);
      return;
    }
    const uint32_t now = tcpmsg::platform::TickCount();
    tcpmsg::RegistryState& reg = tcpmsg::Registry();
    std::unique_lock<std::mutex> lock(reg.mu);
    CStationData* station = tcpmsg::FindStationByConnection(handle);
    if (station != nullptr) {
      if (tcpmsg::ReceiveBlock(station, data, length, now)) return;
    } else if (tcpmsg::Park(reg, handle, data, length, now)) {
      return;
    }
    lock.unlock();
    tcpmsg::TraceDroppedBlock(handle, length);
  } catch (...) {
    // Nothing may reach the link library's thread; the block is lost only
    // when memory is exhausted.
  }
}

void UDRV_CALL HandTCPInts(void* handle, unsigned char byte) {
  try {
    const uint32_t now = tcpmsg::platform::TickCount();
    std::unique_lock<std::mutex> lock(tcpmsg::RegistryMutex());
    CStationData* station = tcpmsg::FindStationByConnection(handle);
    if (station == nullptr) {
      lock.unlock();
      tcpmsg::TraceDroppedByte(handle, byte);
      return;
    }
    // A full buffer is closed as a message of its own first, so the byte
    // neither overflows it nor is lost.
    if (station->receive_count >= tcpmsg::kReceiveBufferSize) {
      tcpmsg::CloseByteMessage(station, now);
    }
    station->receive_buffer[station->receive_count++] = byte;
    if (station->reception_mark == 0) station->reception_mark = now;
    const uint32_t elapsed = now - station->reception_mark;
    if (elapsed <= tcpmsg::ConfiguredFrameGapMs()) return;
    tcpmsg::CloseByteMessage(station, now);
  } catch (...) {
  }
}
