// A quiet stand-in for the link library in the in-process benchmarks: the
// ten operations doing what ours does on its fast paths and nothing more,
// so that the figures are the driver's own. (The scripted double of the
// unit tests records every call and trace line, which would be measured
// too.)
//
// A connect returns the handle kept for its endpoint, found under a mutex
// through a flat index of entries in a deque, as ours finds a live
// connection; trace lines are dropped, as ours drops them when no trace
// file is set, and VEXNETTraceWanted says so; texts are calloc'd and freed.

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "link/endpoint.h"
#include "link/vexlink.h"
#include "platform/flat_index.h"

namespace {

using tcpmsg::link::Endpoint;
using tcpmsg::link::EndpointRef;

struct Entry {
  Endpoint endpoint;
  void* handle = nullptr;
};

struct EntryEndpointOf {
  EndpointRef operator()(const Entry& entry) const {
    return entry.endpoint.ref();
  }
};

struct QuietLink {
  std::mutex mu;
  // Guarded by mu.
  std::deque<Entry> entries;
  tcpmsg::FlatIndex<Entry, EndpointRef, EntryEndpointOf,
                    tcpmsg::link::EndpointRefHash>
      by_endpoint;
  uintptr_t last_handle = 0;
  VexnetReceiver receiver = nullptr;
};

QuietLink& Link() {
  static QuietLink* const link = new QuietLink;
  return *link;
}

void* Connect(const char* host, int port) {
  if (host == nullptr) return nullptr;
  QuietLink& link = Link();
  std::lock_guard<std::mutex> lock(link.mu);
  Entry* entry = link.by_endpoint.Find(EndpointRef{host, port});
  if (entry == nullptr) {
    if (!link.by_endpoint.Reserve(link.entries.size() + 1)) return nullptr;
    entry = &link.entries.emplace_back(Entry{Endpoint{host, port}});
    link.by_endpoint.Insert(entry);
  }
  if (entry->handle == nullptr) {
    entry->handle = reinterpret_cast<void*>(++link.last_handle);
  }
  return entry->handle;
}

}  // namespace

extern "C" {

int VEXNETInit(void) { return 1; }
int VEXNETSetTimeout(int) { return 1; }
int VEXNETSetReceiver(VexnetReceiver receiver) {
  Link().receiver = receiver;
  return 1;
}
int VEXNETTrace(const char* line) { return line != nullptr ? 1 : 0; }
int VEXNETShutdown(void) { return 1; }
void* VEXNETConnect(const char* host, int port) { return Connect(host, port); }
void* VEXNETConnectEx(const char* host, int port) { return Connect(host, port); }

int VEXNETDisconnect(void* handle) {
  QuietLink& link = Link();
  std::lock_guard<std::mutex> lock(link.mu);
  for (Entry& entry : link.entries) {
    if (entry.handle == handle) entry.handle = nullptr;
  }
  return 1;
}

void* VEXNETAlloc(int count, int size) {
  if (count <= 0 || size <= 0) return nullptr;
  return std::calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

int VEXNETFree(void* block) {
  std::free(block);
  return 1;
}

void VEXNETSetTraceSink(VexnetTraceSink, void*) {}

__attribute__((visibility("default"))) int VEXNETTraceWanted(void) { return 0; }

}  // extern "C"
