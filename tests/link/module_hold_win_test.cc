// vexlink.dll loaded and freed as a host's loader does for the driver, with
// the trace on: the trace writer holds the DLL while it runs, so the host's
// FreeLibrary leaves it loaded; once the writer has had nothing to write
// for 1 s it ends by itself and gives its reference back
// (FreeLibraryAndExitThread), and the DLL goes. (Windows only: this program
// does not link the DLL, it finds it beside itself.)

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/link/trace_test_util.h"

namespace tcpmsg {
namespace test {
namespace {

using TraceFn = int(__cdecl*)(const char*);
constexpr WORD kTraceOrdinal = 20;  // VEXNETTrace

bool Loaded() { return GetModuleHandleA("vexlink.dll") != nullptr; }

TEST(ModuleHoldTest, WriterHoldsTheDllUntilItEndsByItself) {
  TracePath file;
  SetEnvironment("VEXLINK_TRACE", file.path().c_str());
  ASSERT_FALSE(Loaded());
  HMODULE dll = LoadLibraryA("vexlink.dll");
  ASSERT_NE(nullptr, dll);
  const auto trace = reinterpret_cast<TraceFn>(
      GetProcAddress(dll, MAKEINTRESOURCEA(kTraceOrdinal)));
  ASSERT_NE(nullptr, trace);
  EXPECT_EQ(1, trace("held"));
  const auto freed = std::chrono::steady_clock::now();
  FreeLibrary(dll);  // the host's unload

  // Held by the writer, which idles for 1 s before it ends.
  EXPECT_TRUE(Loaded());
  const auto give_up = freed + std::chrono::seconds(30);
  while (Loaded() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(Loaded());
  EXPECT_EQ("held\n", ReadFile(file.path()));
  SetEnvironment("VEXLINK_TRACE", nullptr);
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
