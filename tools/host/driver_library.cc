/*
 * Finds, loads and binds the driver at run time. The platform half supplies the same few helpers
 * for Windows and for other systems, and the shared half below is written against them alone.
 * DefaultDriverPaths offers candidates, Load opens one and fills the table of function pointers,
 * and the Find calls then look up optional extras in the link library that came in with the
 * driver. Link variables have to be set before the link library reads them, which is why
 * SetLinkVariable stands apart from Load.
 */
#include "tools/host/driver_library.h"

#include <cstddef>

#include <cstdlib>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <unistd.h>
#endif

namespace tcpmsg_tools {
namespace {

#if defined(_WIN32)
constexpr char kSeparators[] = "\\/";
constexpr char kDriverFile[] = "tcpmsg.dll";

// Reads the calling thread's last error, so it must run before another API call can overwrite it.
// When the system has no text for the code, the result is just "error" and the number.
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (length > 0 && text != nullptr) {
    out.assign(text, length);
    // System messages end in a full stop and a line break; without this the text would break the
    // one-line error it is put into.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' ||
                            out.back() == ' ' || out.back() == '.')) {
      out.pop_back();
    }
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER made the system allocate the text, so it has to go back through
  // LocalFree.
  if (text != nullptr) LocalFree(text);
  return out;
}

std::string ExecutablePath() {
  char buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A path too long for the buffer is cut and the buffer size returned, so that length counts as a
  // failure, as 0 does.
  if (length == 0 || length >= sizeof buffer) return std::string();
  return std::string(buffer, length);
}

void* OpenLibrary(const std::string& path, std::string* error) {
  // An absolute path lets the driver's own imports (vexlink.dll) be found
  // beside it rather than only beside the executable.
  char full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full,
                                        nullptr);
  HMODULE module = nullptr;
  if (length > 0 && length < sizeof full) {
    module = LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  } else {
    // Reached when the full path could not be formed or did not fit; the path is then tried as
    // given.
    module = LoadLibraryA(path.c_str());
  }
  if (module == nullptr) *error = LastErrorText();
  return reinterpret_cast<void*>(module);
}

void CloseLibrary(void* handle) {
  FreeLibrary(reinterpret_cast<HMODULE>(handle));
}

void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(
      GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}

void* FindLinkSymbol(void* /*driver*/, const char* name) {
  // GetProcAddress looks in one module only, so the link library is found by its name among those
  // already loaded. This takes no reference to it.
  HMODULE link = GetModuleHandleA("vexlink.dll");
  if (link == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(link, name));
}
#else
constexpr char kSeparators[] = "/";
constexpr char kDriverFile[] = "libtcpmsg.so";

std::string ExecutablePath() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink neither adds a terminating zero nor reports a cut, so a completely filled buffer is
  // treated as a failure.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) {
    return std::string();
  }
  return std::string(buffer, static_cast<size_t>(length));
}

void* OpenLibrary(const std::string& path, std::string* error) {
  // dlopen searches the library path for a bare file name; the host loads
  // by path, so a bare name means the current directory.
  const std::string by_path =
      path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first call.
  // RTLD_LOCAL keeps the driver's symbols from serving libraries loaded later.
  void* handle = dlopen(by_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "unknown error";
  }
  return handle;
}

void CloseLibrary(void* handle) { dlclose(handle); }

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

// A library handle's lookup also searches the libraries it needs, so this
// finds the link library that the driver pulled in.
void* FindLinkSymbol(void* driver, const char* name) {
  return dlsym(driver, name);
}
#endif

template <typename Fn>
void Resolve(void* handle, const char* name, Fn* slot,
             std::vector<std::string>* missing) {
  // A missing symbol leaves *slot as it was and is only noted, so that one pass can collect all
  // the missing names.
  void* symbol = FindSymbol(handle, name);
  if (symbol == nullptr) {
    missing->push_back(name);
    return;
  }
  *slot = reinterpret_cast<Fn>(symbol);
}

}  // namespace

const char* DriverFileName() { return kDriverFile; }

void SetLinkVariable(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  // The C runtime's copy, which getenv reads, and the process's.
  _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
  // The last argument replaces a value already in the environment.
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

std::vector<std::string> DefaultDriverPaths() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.find_last_of(kSeparators);
  // Also taken when the executable's path is unknown, since an empty string has no separator. The
  // candidates are then relative to the current directory.
  if (slash == std::string::npos) {
    return {kDriverFile, std::string("../driver/") + kDriverFile};
  }
  // For /opt/app/tools/tcpmsg-host, dir is /opt/app/tools/ and parent is /opt/app/, so the second
  // candidate is /opt/app/driver/libtcpmsg.so. The case slash == 0 is kept apart below because
  // slash - 1 would wrap round and search the whole path.
  const std::string dir = exe.substr(0, slash + 1);
  // The parent folder spelt out rather than as "..", for readable messages.
  const size_t parent_slash =
      slash == 0 ? std::string::npos : exe.find_last_of(kSeparators, slash - 1);
  const std::string parent = parent_slash == std::string::npos
                                 ? dir + "../"
                                 : exe.substr(0, parent_slash + 1);
  std::vector<std::string> paths = {dir + kDriverFile,
                                    parent + "driver/" + kDriverFile};
#if !defined(_WIN32) && defined(TCPMSG_INSTALL_LIBDIR)
  // Installed under one prefix: bin/tcpmsg-host, <libdir>/tcpmsg/libtcpmsg.so.
  const std::string libdir = TCPMSG_INSTALL_LIBDIR;
  // An absolute libdir stands by itself; a relative one hangs off the parent, so "lib" with
  // /usr/bin/ gives /usr/lib/libtcpmsg.so. The macro must not be empty, as front() needs a
  // character.
  paths.push_back((libdir.front() == '/' ? libdir : parent + libdir) + "/" +
                  kDriverFile);
#endif
  return paths;
}

bool DriverLibrary::Load(const std::string& path, std::string* error) {
  if (handle_ != nullptr) {
    *error = "a driver is loaded already: " + path_;
    return false;
  }
  std::string why;
  void* handle = OpenLibrary(path, &why);
  if (handle == nullptr) {
    *error = "cannot load the driver " + path + ": " + why;
    return false;
  }
  // Filled locally and copied to the members only on full success, so a failed Load leaves the
  // object empty and Load can be called again with another path.
  DriverApi api;
  std::vector<std::string> missing;
// One name gives both the exported string and the member, so a pointer cannot land in the wrong
// slot.
#define TCPMSG_RESOLVE(name) Resolve(handle, #name, &api.name, &missing)
  TCPMSG_RESOLVE(UDrvOpen);
  TCPMSG_RESOLVE(UDrvClose);
  TCPMSG_RESOLVE(UDrvOnIdle);
  TCPMSG_RESOLVE(UDrvValidLong1);
  TCPMSG_RESOLVE(UDrvExecuteMessage);
  TCPMSG_RESOLVE(UDrvGetUnsolicitedMessage);
  TCPMSG_RESOLVE(UDrvProcessUnsolicitedReadMessage);
  TCPMSG_RESOLVE(UDrvProcessUnsolicitedReadMessageExt);
  TCPMSG_RESOLVE(UDrvValidHeader);
  TCPMSG_RESOLVE(UDrvValidAddress);
  TCPMSG_RESOLVE(UDrvCompareAddress);
  TCPMSG_RESOLVE(UDrvGetHeaderAddress);
  TCPMSG_RESOLVE(UDrvGetType);
  TCPMSG_RESOLVE(UDrvReadGroupStart);
  TCPMSG_RESOLVE(UDrvReadGroupFinish);
  TCPMSG_RESOLVE(UDrvWriteItemStart);
  TCPMSG_RESOLVE(UDrvWriteGroupStart);
  TCPMSG_RESOLVE(UDrvWriteItemFinish);
  TCPMSG_RESOLVE(UDrvWriteGroupFinish);
#undef TCPMSG_RESOLVE
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    *error = "the driver " + path + " lacks " +
             (missing.size() == 1 ? "the entry point " : "the entry points ") +
             names;
    // No pointer into the library has left this function yet, so it can be unloaded here.
    CloseLibrary(handle);
    return false;
  }
  handle_ = handle;
  api_ = api;
  path_ = path;
  return true;
}

SetTraceSinkFn DriverLibrary::FindTraceSink() const {
  // Before Load there is no driver to ask. On Linux a null handle would make dlsym search the
  // whole process instead of failing.
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<SetTraceSinkFn>(
      FindLinkSymbol(handle_, "VEXNETSetTraceSink"));
}

SetTraceTapFn DriverLibrary::FindTraceTap() const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<SetTraceTapFn>(
      FindLinkSymbol(handle_, "VEXNETSetTraceTap"));
}

GetStatsFn DriverLibrary::FindGetStats() const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<GetStatsFn>(
      FindLinkSymbol(handle_, "VEXNETGetStats"));
}

}  // namespace tcpmsg_tools
