// TCP keepalive: the options on every connection, and a peer that vanishes
// after connecting being released and reconnected.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "link/keepalive.h"
#include "link/link_service.h"
#include "tests/link/loopback_server.h"
#include "tests/link/recorder.h"
#include "tests/link/trace_lines.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tcpmsg {
namespace test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char kLoopback[] = "127.0.0.1";

// What getsockopt reports for the keepalive options of a socket; -1 where
// the system has no way to read one back.
struct KeepaliveOptions {
  int enabled = -1;
  int idle_s = -1;
  int interval_s = -1;
  int probes = -1;
};

#if defined(_WIN32)
using NativeSocket = SOCKET;
#else
using NativeSocket = int;
#endif

int ReadOption(NativeSocket s, int level, int name) {
  int value = -1;
#if defined(_WIN32)
  int length = sizeof value;
  if (getsockopt(s, level, name, reinterpret_cast<char*>(&value), &length) != 0)
    return -1;
#else
  socklen_t length = sizeof value;
  if (getsockopt(s, level, name, &value, &length) != 0) return -1;
#endif
  return value;
}

KeepaliveOptions ReadKeepalive(NativeSocket s) {
  KeepaliveOptions options;
  options.enabled = ReadOption(s, SOL_SOCKET, SO_KEEPALIVE) != 0 ? 1 : 0;
#if defined(__linux__)
  options.idle_s = ReadOption(s, IPPROTO_TCP, TCP_KEEPIDLE);
  options.interval_s = ReadOption(s, IPPROTO_TCP, TCP_KEEPINTVL);
  options.probes = ReadOption(s, IPPROTO_TCP, TCP_KEEPCNT);
#endif
  return options;
}

void ExpectKeepalive(const KeepaliveOptions& got,
                     const link::KeepaliveSettings& want) {
  EXPECT_EQ(1, got.enabled);
#if defined(__linux__)
  EXPECT_EQ(want.idle.count(), got.idle_s);
  EXPECT_EQ(want.interval.count(), got.interval_s);
  EXPECT_EQ(want.probes, got.probes);
#else
  (void)want;  // SIO_KEEPALIVE_VALS cannot be read back
#endif
}

struct KeepaliveCase {
  const char* name;
  link::KeepaliveSettings settings;
};

class EnableKeepaliveTest : public ::testing::TestWithParam<KeepaliveCase> {};

TEST_P(EnableKeepaliveTest, SetsWhatItIsGiven) {
  LoopbackServer server;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address(kLoopback),
                                         server.port()));

  EXPECT_FALSE(link::EnableKeepalive(socket, GetParam().settings));
  ExpectKeepalive(ReadKeepalive(socket.native_handle()), GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EnableKeepaliveTest,
    ::testing::Values(
        KeepaliveCase{"Defaults", link::KeepaliveSettings{}},
        KeepaliveCase{"Shortest", {seconds(1), seconds(1), 1}},
        KeepaliveCase{"Long", {seconds(7200), seconds(75), 9}}),
    [](const ::testing::TestParamInfo<KeepaliveCase>& info) {
      return std::string(info.param.name);
    });

#if !defined(_WIN32)

link::Handle ConnectSoon(link::LinkService& service, int port) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(1);
  link::Handle handle = 0;
  while (handle == 0 && std::chrono::steady_clock::now() < deadline) {
    handle = service.Connect(kLoopback, port);
    if (handle == 0) std::this_thread::sleep_for(milliseconds(2));
  }
  return handle;
}

// Our end of the connection whose remote end has local port peer_port, found
// among this process's descriptors; -1 if none.
int FindOurSocket(std::uint16_t server_port, std::uint16_t peer_port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != peer_port) {
      continue;
    }
    length = sizeof remote;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) == 0 &&
        ntohs(remote.sin_port) == server_port) {
      return fd;
    }
  }
  return -1;
}

TEST(LinkKeepaliveTest, EveryConnectionHasKeepaliveOfIdle30Interval5Probes3) {
  link::LinkService service{link::LinkOptions{}};
  ASSERT_TRUE(service.Init());
  LoopbackServer server;
  ASSERT_NE(0u, ConnectSoon(service, server.port()));
  ASSERT_TRUE(server.WaitForClients(1));

  const int fd = FindOurSocket(server.port(), server.ClientPeerPort(0));
  ASSERT_GE(fd, 0) << "the library's socket was not found";
  ExpectKeepalive(ReadKeepalive(fd), link::KeepaliveSettings{});
}

#endif  // !_WIN32

#if defined(__linux__)

// Sets the loopback interface of the calling thread's network namespace up
// or down; false when the system refuses.
bool SetLoopbackUp(bool up) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    if (up) {
      request.ifr_flags |= IFF_UP;
    } else {
      request.ifr_flags &= ~IFF_UP;
    }
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return ok;
}

// On loopback the kernel answers keepalive probes for the peer, so the peer
// vanishes by taking its interface away: in a network namespace of its own,
// created by a thread that then creates the service (its I/O thread, and so
// its sockets, inherit the namespace) and the station.
TEST(LinkKeepaliveTest, VanishedPeerIsReleasedAndTheNextConnectReconnects) {
  std::string skipped;
  std::thread isolated([&skipped] {
    if (unshare(CLONE_NEWNET) != 0 || !SetLoopbackUp(true)) {
      skipped = "needs a network namespace of its own (CAP_NET_ADMIN)";
      return;
    }
    TraceLines trace;
    link::LinkOptions options;
    options.keepalive = {seconds(1), seconds(1), 2};
    link::LinkService service(options);
    ASSERT_TRUE(service.Init());
    service.SetTimeout(10000);
    service.SetReceiver(&RecordBlock);
    LoopbackServer server;
    const link::Handle handle = ConnectSoon(service, server.port());
    ASSERT_NE(0u, handle);
    ASSERT_TRUE(server.WaitForClients(1));

    const auto vanished = std::chrono::steady_clock::now();
    ASSERT_TRUE(SetLoopbackUp(false));
    const std::string ended = "vexlink connection " + std::to_string(handle);
    EXPECT_EQ(ended + " to 127.0.0.1:" + std::to_string(server.port()) +
                  " ended (keepalive)",
              trace.WaitFor(ended));
    std::printf("[ figure   ] vanished peer released after %.1f s\n",
                std::chrono::duration<double>(
                    std::chrono::steady_clock::now() - vanished)
                    .count());

    ASSERT_TRUE(SetLoopbackUp(true));
    const link::Handle again = ConnectSoon(service, server.port());
    EXPECT_NE(0u, again);
    EXPECT_NE(handle, again);
  });
  isolated.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

#endif  // __linux__

}  // namespace
}  // namespace test
}  // namespace tcpmsg
