#include "platform/modules.h"

#include <mutex>

#include "link/vexlink.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <link.h>
#endif

namespace tcpmsg {
namespace platform {
namespace {

// Its address lies in the driver's own module whatever the host links:
// unlike an exported function's, it can never resolve to a stub elsewhere.
const char kAnchor = 0;

#if defined(_WIN32)
using ModuleRef = HMODULE;

// The file name the driver imports the link library under.
constexpr char kLinkModule[] = "vexlink.dll";

ModuleRef ReferenceOwnModule() {
  // Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT the call counts a
  // reference, as LoadLibrary would.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&kAnchor), &module)) {
    return nullptr;
  }
  return module;
}

void DropReference(ModuleRef module) { FreeLibrary(module); }
#else
using ModuleRef = void*;

// A counted reference to the loaded module that holds address, or null. The
// module is named as the loader knows it ("" for the main program), which
// matches it exactly; RTLD_NOLOAD never maps a second copy.
ModuleRef ReferenceModuleOf(const void* address) {
  Dl_info info{};
  link_map* module = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&module),
              RTLD_DL_LINKMAP) == 0 ||
      module == nullptr || module->l_name == nullptr) {
    return nullptr;
  }
  return dlopen(module->l_name, RTLD_LAZY | RTLD_NOLOAD);
}

ModuleRef ReferenceOwnModule() { return ReferenceModuleOf(&kAnchor); }

void DropReference(ModuleRef module) { dlclose(module); }
#endif

// Guards g_own_module. Constant-initialised, so usable at any time.
std::mutex g_hold_mu;
ModuleRef g_own_module = nullptr;

}  // namespace

void HoldOwnModule() {
  std::lock_guard<std::mutex> lock(g_hold_mu);
  if (g_own_module == nullptr) g_own_module = ReferenceOwnModule();
}

void ReleaseOwnModule() {
  std::lock_guard<std::mutex> lock(g_hold_mu);
  if (g_own_module == nullptr) return;
  DropReference(g_own_module);
  g_own_module = nullptr;
}

#if defined(_WIN32)
void* FindLinkExport(const char* name) {
  // The driver imports the library, so it is loaded while the driver is;
  // this takes no reference of its own.
  HMODULE link = GetModuleHandleA(kLinkModule);
  if (link == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(link, name));
}
#else
void* FindLinkExport(const char* name) {
  // The address the loader bound the driver's VEXNETTrace calls to lies in
  // the link library it chose for the driver (or in the program, where that
  // links a library's operations in).
  ModuleRef link = ReferenceModuleOf(reinterpret_cast<const void*>(&VEXNETTrace));
  if (link == nullptr) return nullptr;
  void* symbol = dlsym(link, name);
  // The driver's own dependency on the library keeps it, and the symbol,
  // loaded: the reference taken for the lookup is not needed.
  dlclose(link);
  return symbol;
}
#endif

}  // namespace platform
}  // namespace tcpmsg
