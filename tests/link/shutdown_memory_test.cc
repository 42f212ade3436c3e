// A LinkService::Shutdown that finds no memory: it allocates before it
// changes anything, so it fails as a whole, leaves the service running as
// it was, and throws nothing; a later Shutdown and Init work.
//
// Allocations fail on demand through an operator new of this program's
// own (the library is linked in statically), on the test's thread only.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "link/link_service.h"
#include "tests/link/loopback_server.h"
#include "tests/link/scripted_resolver.h"

namespace {
thread_local bool t_fail_allocations = false;
}  // namespace

void* operator new(std::size_t size) {
  if (!t_fail_allocations) {
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  }
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace tcpmsg {
namespace test {
namespace {

const char kLoopback[] = "127.0.0.1";

TEST(ShutdownMemoryTest, WithoutMemoryShutdownFailsWholeAndThrowsNothing) {
  link::LinkOptions options;
  options.resolver = std::make_shared<ScriptedResolver>();
  link::LinkService service(options);
  LoopbackServer server;
  ASSERT_TRUE(service.Init());
  link::Handle handle = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (handle == 0 && std::chrono::steady_clock::now() < give_up) {
    handle = service.Connect(kLoopback, server.port());
    if (handle == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(0u, handle);

  bool stopped = true;
  t_fail_allocations = true;
  EXPECT_NO_THROW(stopped = service.Shutdown());
  t_fail_allocations = false;
  EXPECT_FALSE(stopped);
  // Still running, with its connection.
  EXPECT_EQ(handle, service.Connect(kLoopback, server.port()));

  EXPECT_TRUE(service.Shutdown());
  // A thread left joinable by a half-done shutdown would end the process
  // here.
  EXPECT_TRUE(service.Init());
  EXPECT_TRUE(service.Shutdown());
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
