// A station for end-to-end tests: a TCP server on 127.0.0.1 and a free port,
// with its own I/O thread, that sends what the test tells it to every client
// it has accepted.

#ifndef TCPMSG_TESTS_E2E_TEST_STATION_H_
#define TCPMSG_TESTS_E2E_TEST_STATION_H_

#include <memory>
#include <string>
#include <vector>

namespace tcpmsg {
namespace test {

class TestStation {
 public:
  // Starts listening at once; port() is valid after the constructor.
  TestStation();
  ~TestStation();

  TestStation(const TestStation&) = delete;
  TestStation& operator=(const TestStation&) = delete;

  int port() const;
  // "127.0.0.1:<port>", the driver's station name for it.
  std::string name() const;

  // Messages sent, one TCP send each with Nagle off, to every client that
  // connects from now on, as soon as it is accepted.
  void SendOnAccept(std::vector<std::string> messages);

  // Sends one message to every connected client; returns how many got it.
  int Send(const std::string& message);

  // Closes every accepted client connection (the listener stays).
  void CloseClients();

  // Blocks until accepted() >= n or timeout_ms passes; returns accepted().
  int WaitAccepted(int n, int timeout_ms);
  int accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_E2E_TEST_STATION_H_
