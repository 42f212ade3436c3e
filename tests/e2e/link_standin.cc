// A link library that stands in for ours at load time, under the same soname,
// for tests of how the shipped driver treats the link library's optional
// export VEXNETTraceWanted. Built twice: with the query, answering as ours
// does (non-zero while a trace sink is set), and without it, as the
// platform's own library.
//
// It keeps one connection (handle 0x10) for any endpoint and delivers only
// when the test asks. Every VEXNETTrace call is counted; a sink set with
// VEXNETSetTraceSink receives the line. Single-threaded: everything runs on
// the test's thread.

#include <cstdlib>

#include "link/vexlink.h"

#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace {
void* const kHandle = reinterpret_cast<void*>(0x10);
VexnetReceiver g_receiver = nullptr;
VexnetTraceSink g_sink = nullptr;
void* g_sink_context = nullptr;
int g_trace_calls = 0;
}  // namespace

extern "C" {

int VEXNETInit(void) { return 1; }
int VEXNETSetTimeout(int) { return 1; }
int VEXNETShutdown(void) { return 1; }
void* VEXNETConnect(const char*, int) { return kHandle; }
void* VEXNETConnectEx(const char*, int) { return kHandle; }
int VEXNETDisconnect(void*) { return 1; }
void* VEXNETAlloc(int count, int size) {
  if (count <= 0 || size <= 0) return nullptr;
  return calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}
int VEXNETFree(void* block) {
  free(block);
  return 1;
}

int VEXNETSetReceiver(VexnetReceiver receiver) {
  g_receiver = receiver;
  return 1;
}

int VEXNETTrace(const char* line) {
  ++g_trace_calls;
  if (g_sink != nullptr) g_sink(line, g_sink_context);
  return 1;
}

void VEXNETSetTraceSink(VexnetTraceSink sink, void* context) {
  g_sink = sink;
  g_sink_context = context;
}

}  // extern "C"

#if defined(STANDIN_TRACE_WANTED)
STANDIN_API int VEXNETTraceWanted(void) { return g_sink != nullptr ? 1 : 0; }
#endif

// How often VEXNETTrace was called since the library was loaded.
STANDIN_API int StandinTraceCalls(void) { return g_trace_calls; }

// Delivers text on the one connection, as the I/O thread would.
STANDIN_API void StandinDeliver(const char* text, int length) {
  if (g_receiver != nullptr) {
    g_receiver(kHandle,
               reinterpret_cast<unsigned char*>(const_cast<char*>(text)),
               length);
  }
}
