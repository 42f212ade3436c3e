// The reception callbacks. They run on whatever thread the link library
// delivers on.
//
// A block's message is built, its text allocated with VEXNETAlloc and the
// bytes copied once, before the lock is taken: the allocation must happen
// inside the delivery, on the delivering thread, since the link library
// attributes it to the delivering connection, and none of it needs the lock.
// Under RegistryMutex() the callback only finds the station by its handle
// and links the message in, so a read finish never sees a half-queued
// message and the lock is held for the same short time whatever the queue's
// length or the number of stations.

#include "station/reception.h"

#include <memory>
#include <new>

#include "platform/platform.h"
#include "platform/trace.h"
#include "station/registry.h"
#include "station/registry_state.h"
#include "station/timing.h"
#include "udrv.h"

namespace tcpmsg {
namespace {

// Sets the activity tick of station, the first record holding its handle,
// and of every later one holding it.
void StampActivity(const HandleIndex& index, CStationData* station,
                   uint32_t now) {
  for (CStationData* s = station; s != nullptr; s = index.Next(s)) {
    s->activity_tick = now;
  }
}

// Holds a block for a handle that a connect under way may be about to store.
// Takes msg only on success; returns false when no connect is under way or
// the parking space is full. Caller holds the lock.
bool Park(RegistryState& reg, void* handle, std::unique_ptr<CMsg>& msg,
          int length, uint32_t now) {
  if (reg.connects_in_progress == 0) return false;
  const size_t size = static_cast<size_t>(length);
  if (reg.parked_bytes + size > kMaxParkedBytes) return false;
  try {
    reg.parked.reserve(reg.parked.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  reg.parked.push_back(ParkedBlock{handle, std::move(msg), length, now});
  reg.parked_bytes += size;
  return true;
}

// Closes the bytes gathered byte by byte as one message. station is the
// first record holding its handle. Caller holds the lock; the trace line is
// written under it because the message may be taken by a read finish the
// moment the lock is released.
void CloseByteMessage(CStationData* station, uint32_t now) {
  CMsg* msg = CMsg::Create(station->receive_buffer, station->receive_count);
  if (msg == nullptr) {
    DriverTrace("HandInts ERROR %p <%d>", static_cast<void*>(station),
                static_cast<int>(station->receive_count));
  } else {
    station->QueueMessage(msg);
    const unsigned char* text = msg->text();
    DriverTrace("NUEVO MENSAJE: {%p}<%d>%s", static_cast<void*>(station),
                static_cast<int>(station->queue.size()),
                text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  station->reception_mark = now;
  StampActivity(Registry().by_handle, station, now);
  station->receive_count = 0;
}

}  // namespace

void TraceDroppedBlock(void* handle, int length) {
  DriverTrace("HandIntsExt ERROR %p <%d>", handle, length);
}

void TraceDroppedByte(void* handle, unsigned char byte) {
  DriverTrace("HandInts ERROR %p <%c>", handle, byte);
}

void QueueBlock(CStationData* station, CMsg* msg, uint32_t now) {
  station->QueueMessage(msg);
  station->reception_mark = now;
  StampActivity(Registry().by_handle, station, now);
}

}  // namespace tcpmsg

using tcpmsg::CStationData;
using tcpmsg::DriverTrace;

void UDRV_CALL HandTCPIntsExt(void* handle, unsigned char* data, int length) {
  try {
    // A null handle means "not connected": no station ever holds it.
    if (handle == nullptr || length < 0 || (data == nullptr && length > 0)) {
      tcpmsg::TraceDroppedBlock(handle, length);
      return;
    }
    const uint32_t now = tcpmsg::platform::TickCount();
    std::unique_ptr<tcpmsg::CMsg> msg(tcpmsg::CMsg::Create(data, length));
    if (msg != nullptr) {
      tcpmsg::RegistryState& reg = tcpmsg::Registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      CStationData* station = tcpmsg::FindStationByConnection(handle);
      if (station != nullptr) {
        tcpmsg::QueueBlock(station, msg.release(), now);
        return;
      }
      if (tcpmsg::Park(reg, handle, msg, length, now)) return;
    }
    msg.reset();  // gives a text back, outside the lock
    tcpmsg::TraceDroppedBlock(handle, length);
  } catch (...) {
    // Nothing may reach the link library's thread; the block is lost, and
    // says so.
    tcpmsg::TraceDroppedBlock(handle, length);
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
    if (station->reception_mark == 0) station->reception_mark = now;
    const uint32_t elapsed = now - station->reception_mark;
    const bool late = elapsed > tcpmsg::ConfiguredFrameGapMs();
    // A full buffer is closed as a message of its own first, so the byte
    // neither overflows it nor is lost. The byte keeps its lateness against
    // the mark it arrived after: a late byte closes a message of its own
    // rather than waiting, however long, for the next one.
    if (station->receive_count >= tcpmsg::kReceiveBufferSize) {
      tcpmsg::CloseByteMessage(station, now);
    }
    station->receive_buffer[station->receive_count++] = byte;
    if (late) tcpmsg::CloseByteMessage(station, now);
  } catch (...) {
    tcpmsg::TraceDroppedByte(handle, byte);
  }
}
