#include "link/module_pin.h"

#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  if defined(__GLIBC__)
#    include <link.h>
#  endif
#endif

namespace tcpmsg {
namespace link {
namespace {

// Its address lies in this module whatever links it.
const char kAnchor = 0;

std::atomic<int> g_running{0};

#if defined(_WIN32)

struct Start {
  std::function<void()> run;
  HMODULE module;
};

DWORD WINAPI PinnedThreadMain(LPVOID argument) {
  HMODULE module;
  {
    std::unique_ptr<Start> start(static_cast<Start*>(argument));
    module = start->module;
    try {
      start->run();
    } catch (...) {
    }
  }  // run and everything it owned are gone before the reference
  g_running.fetch_sub(1);
  FreeLibraryAndExitThread(module, 0);
}

#else

// Registered on the new thread's first use; see module_pin.h. The count it
// keeps makes its destructor do something, so it is never optimised away.
struct ThreadHold {
  ~ThreadHold() { g_running.fetch_sub(1); }
};

void HoldForThisThread() {
  static thread_local ThreadHold hold;
  (void)&hold;
}

// A counted reference to this module, or null for the main program (which
// is never unloaded) or where none can be had. The module is named as the
// loader knows it, which matches it exactly; RTLD_NOLOAD never maps a copy.
void* ReferenceThisModule() {
  Dl_info info{};
#  if defined(__GLIBC__)
  link_map* module = nullptr;
  if (dladdr1(&kAnchor, &info, reinterpret_cast<void**>(&module),
              RTLD_DL_LINKMAP) == 0 ||
      module == nullptr || module->l_name == nullptr ||
      module->l_name[0] == '\0') {
    return nullptr;
  }
  return dlopen(module->l_name, RTLD_LAZY | RTLD_NOLOAD);
#  else
  if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
#  endif
}

#endif

}  // namespace

#if defined(_WIN32)

bool StartPinnedThread(std::function<void()> run) {
  HMODULE module = nullptr;
  // Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT: one reference.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&kAnchor), &module)) {
    return false;
  }
  Start* start = new (std::nothrow) Start{std::move(run), module};
  if (start == nullptr) {
    FreeLibrary(module);
    return false;
  }
  g_running.fetch_add(1);
  const HANDLE thread =
      CreateThread(nullptr, 0, &PinnedThreadMain, start, 0, nullptr);
  if (thread == nullptr) {
    g_running.fetch_sub(1);
    delete start;
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  return true;
}

#else

bool StartPinnedThread(std::function<void()> run) {
  void* const until_held = ReferenceThisModule();
  g_running.fetch_add(1);
  try {
    std::thread([until_held, run = std::move(run)] {
      HoldForThisThread();
      // Never the last reference now: the hold above counts.
      if (until_held != nullptr) dlclose(until_held);
      try {
        run();
      } catch (...) {
      }
    }).detach();
    return true;
  } catch (const std::exception&) {
    g_running.fetch_sub(1);
    if (until_held != nullptr) dlclose(until_held);
    return false;
  }
}

#endif

int PinnedThreadsRunning() { return g_running.load(); }

}  // namespace link
}  // namespace tcpmsg
