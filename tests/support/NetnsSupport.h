#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zarn::test {

// True inside the private network namespace that rerunInPrivateNetns() made.
bool inPrivateNetns();

// Runs the current test again in a child process inside a fresh network namespace
// (only loopback, brought up); fails the calling test when the child fails.
void rerunCurrentTestInPrivateNetns();

// Runs a shell command in the calling thread's network namespace; returns its exit status.
int sh(const std::string& command);
// Same, capturing standard output and error.
int shOutput(const std::string& command, std::string& output);

// A veth link `name` holding `address`, its far end `far` up without an address, and
// both up; returns once the kernel reports `name` running. A veth gains its carrier a
// moment after `ip link set up`, so a test listing running interfaces at once may miss it.
void addRunningVeth(const std::string& name, const std::string& address, const std::string& far = "");
// Polls (generously) until the link reports operational state UP; false if it never does.
bool waitForLinkRunning(const std::string& name);

// A thread living in a network namespace of its own: a second host for tests.
// Sockets created and commands run inside run() belong to that namespace.
class NetnsThread {
 public:
  NetnsThread();
  ~NetnsThread();
  NetnsThread(const NetnsThread&) = delete;
  NetnsThread& operator=(const NetnsThread&) = delete;

  // Runs fn on the namespace's thread and waits for it.
  void run(const std::function<void()>& fn);
  // The thread's id, usable as `ip link set … netns <tid>`.
  [[nodiscard]] pid_t tid() const { return tid_; }

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  pid_t tid_ = 0;
  std::thread thread_;
};

// Host 10.77.0.2/24 on `zv0` with a default route via the namespace thread's
// 10.77.0.1/24 on `zv1`; must run inside the private namespace.
struct VethGateway {
  NetnsThread gateway;
  VethGateway();
  static constexpr const char* hostIP = "10.77.0.2";
  static constexpr const char* gatewayIP = "10.77.0.1";
};

// A far host reached over two veth routes: zbA0 (10.81.1.2, preferred by the
// routing table) and zbB0 (10.81.2.2), both to the far host's 10.81.9.1, which also
// owns 10.81.1.1 and 10.81.2.1. Behind the far host, which routes for it, an inner
// host 10.81.7.1 is reached by the same two routes: for servers that bind their
// listening socket to the device their address is on (python3-libtorrent does), as
// the far host's address on its loopback device takes nothing arriving by a veth.
// IPv6 is off so that only the test's own traffic moves the interfaces' counters.
// Must run inside the private namespace.
struct TwoVethRoutes {
  static constexpr const char* farIP = "10.81.9.1";
  static constexpr const char* innerIP = "10.81.7.1";
  NetnsThread far;
  NetnsThread inner;
  TwoVethRoutes();
  // Bytes received and sent so far by a host-side interface.
  static unsigned long long bytes(const std::string& device);
};

}  // namespace zarn::test

// First line of a test that builds links, routes or interfaces of its own.
#define ZARN_RUN_IN_PRIVATE_NETNS()                        \
  do {                                                     \
    if (!::zarn::test::inPrivateNetns()) {                 \
      ::zarn::test::rerunCurrentTestInPrivateNetns();      \
      return;                                              \
    }                                                      \
  } while (0)
