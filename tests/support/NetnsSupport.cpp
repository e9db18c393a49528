/*
 * Builds private networks for tests from Linux network namespaces and veth pairs, driven by ip and
 * sysctl commands. A test first reruns itself in a child under unshare; there, a NetnsThread holds
 * a further namespace and runs queued jobs in it. VethGateway and TwoVethRoutes create their pairs
 * inside such jobs, move one end out by process or thread id, and configure that end where it
 * lands. A command that fails under sh is recorded as a test failure, and the setup carries on.
 */
#include "tests/support/NetnsSupport.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <chrono>
#include <future>

namespace zarn::test {

bool inPrivateNetns() {
  const char* flag = std::getenv("ZARN_PRIVATE_NETNS");
  return flag != nullptr && std::string(flag) == "1";
}

// The shell is forked from the calling thread and so inherits that thread's namespace. Returns -1
// when the shell cannot be started or does not exit normally, such as on a signal.
int shOutput(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int sh(const std::string& command) {
  std::string output;
  const int status = shOutput(command, output);
  if (status != 0) ADD_FAILURE() << command << " exited " << status << ": " << output;
  return status;
}

bool waitForLinkRunning(const std::string& name) {
  std::string output;
  // 1000 rounds with a 20 ms pause give a link at least 20 seconds.
  for (int i = 0; i < 1000; ++i) {
    // Matches the operational state, not the UP flag between angle brackets, which is set as soon
    // as the link is enabled.
    if (shOutput("ip -o link show dev " + name, output) == 0 && output.find(" state UP ") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void addRunningVeth(const std::string& name, const std::string& address, const std::string& far) {
  // Without `far`, the peer of "v0" is "xv0". Linux limits interface names to 15 characters, so
  // `name` may then have at most 14.
  const std::string peer = far.empty() ? "x" + name : far;
  sh("ip link add " + name + " type veth peer name " + peer + " && ip addr add " + address + " dev " + name +
     " && ip link set " + peer + " up && ip link set " + name + " up");
  EXPECT_TRUE(waitForLinkRunning(name)) << name << " never came up";
}

void rerunCurrentTestInPrivateNetns() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string output;
  // The inner shell gets the program path as $0 and the gtest flags as $@. A new namespace starts
  // with loopback down, hence the step before exec. Colour is off because escape codes would split
  // the text searched for below.
  const int status = shOutput("ZARN_PRIVATE_NETNS=1 unshare -n -- sh -c 'ip link set lo up && exec \"$0\" \"$@\"' '" +
                                  self + "' --gtest_filter='" + name + "' --gtest_color=no",
                              output);
  EXPECT_EQ(status, 0) << output;
  if (output.find("[  PASSED  ] 1 test") == std::string::npos) ADD_FAILURE() << output;
}

NetnsThread::NetnsThread() {
  // Carries the thread's id back, or -1 when unshare failed, so the constructor goes on only once
  // the namespace exists.
  std::promise<pid_t> started;
  auto ready = started.get_future();
  thread_ = std::thread([this, &started] {
    // Network namespaces are per thread: only this thread moves.
    if (::unshare(CLONE_NEWNET) != 0) {
      started.set_value(-1);
      return;
    }
    std::system("ip link set lo up");
    // The thread's own id, not getpid(): the process id stands for the main thread, which stays in
    // the old namespace.
    started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    loop();
  });
  tid_ = ready.get();
  if (tid_ < 0) throw std::runtime_error("unshare(CLONE_NEWNET) failed");
}

NetnsThread::~NetnsThread() {
  {
    // Set under the mutex so that the change cannot fall between the thread's check of the
    // condition and its wait, which would lose the wake-up.
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void NetnsThread::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock guard(mutex_);
      wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
      // An empty queue, not stopping_, ends the loop, so jobs queued before destruction still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released, so other threads can queue work meanwhile.
    job();
  }
}

// The queued job refers to `task` on this stack frame, which holds because get() blocks until the
// job is done. get() also rethrows what `fn` threw, in the caller. Calling run() from inside a job
// of the same object would deadlock, as the job would wait for itself.
void NetnsThread::run(const std::function<void()>& fn) {
  std::packaged_task<void()> task(fn);
  auto done = task.get_future();
  {
    std::lock_guard guard(mutex_);
    jobs_.emplace_back([&task] { task(); });
  }
  wake_.notify_all();
  done.get();
}

VethGateway::VethGateway() {
  gateway.run([&] {
    sh("ip link add zv1 type veth peer name zv0");
    // zv0 gets its address only after the move, since changing namespace drops a link's addresses.
    sh("ip link set zv0 netns " + std::to_string(::getpid()));
    sh("ip addr add 10.77.0.1/24 dev zv1 && ip link set zv1 up");
    sh("ip link set zv1 multicast on");
  });
  sh("ip addr add 10.77.0.2/24 dev zv0 && ip link set zv0 up && ip route add default via 10.77.0.1");
  // Wait until both ends carry traffic.
  sh("for i in $(seq 1 100); do ip -o link show zv0 | grep -q 'state UP' && exit 0; sleep 0.05; done; exit 1");
}

TwoVethRoutes::TwoVethRoutes() {
  const auto host = std::to_string(::getpid());
  sh("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
  far.run([&] {
    sh("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
    for (const std::string r : {"A", "B"}) {
      const std::string net = r == "A" ? "1" : "2";
      sh("ip link add zb" + r + "1 type veth peer name zb" + r + "0");
      sh("ip link set zb" + r + "0 netns " + host);
      sh("ip addr add 10.81." + net + ".1/24 dev zb" + r + "1 && ip link set zb" + r + "1 up");
    }
    // On loopback the address belongs to neither veth, so it can be reached over both.
    sh(std::string("ip addr add ") + farIP + "/32 dev lo");
    sh("sysctl -qw net.ipv4.ip_forward=1");
    sh("ip link add zi1 type veth peer name zi0");
    sh("ip link set zi0 netns " + std::to_string(inner.tid()));
    sh("ip addr add 10.81.7.254/24 dev zi1 && ip link set zi1 up");
  });
  // Must follow the far job, which creates zi0 and moves it into this namespace.
  inner.run([&] {
    sh("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
    sh(std::string("ip addr add ") + innerIP + "/24 dev zi0 && ip link set zi0 up");
    sh("ip route add default via 10.81.7.254");
    sh("for i in $(seq 1 100); do ip -o link show zi0 | grep -q 'state UP' && exit 0; sleep 0.05; done; exit 1");
  });
  // Replies come back by the bound interface, which the routing table may not prefer
  // for their source: loose reverse-path filtering, whatever the host's default.
  sh("sysctl -qw net.ipv4.conf.all.rp_filter=2");
  for (const std::string r : {"A", "B"}) {
    const std::string net = r == "A" ? "1" : "2";
    // The lower metric wins, so A is preferred; differing metrics also let both routes to one
    // destination coexist.
    const std::string metric = r == "A" ? "10" : "20";
    sh("sysctl -qw net.ipv6.conf.zb" + r + "0.disable_ipv6=1");
    sh("ip addr add 10.81." + net + ".2/24 dev zb" + r + "0 && ip link set zb" + r + "0 up");
    for (const std::string to : {farIP, innerIP}) {
      sh("ip route add " + to + "/32 via 10.81." + net + ".1 metric " + metric);
    }
    sh("for i in $(seq 1 100); do ip -o link show zb" + r + "0 | grep -q 'state UP' && exit 0; sleep 0.05; done; exit 1");
  }
}

// From /proc/net/dev: /sys/class/net shows the namespace sysfs was mounted in, not ours.
unsigned long long TwoVethRoutes::bytes(const std::string& device) {
  // /proc/self stands for the process's main thread, so even inside a NetnsThread job these are
  // the main namespace's counters.
  std::ifstream in("/proc/self/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    // The two heading lines have no colon and are skipped here.
    if (colon == std::string::npos) continue;
    const auto start = line.find_first_not_of(' ');
    if (line.substr(start, colon - start) != device) continue;
    std::istringstream fields(line.substr(colon + 1));
    unsigned long long value = 0, received = 0, sent = 0;
    // Eight receive columns come before the transmit ones, so field 0 is bytes received and field
    // 8 bytes sent: "zbA0: 100 1 0 0 0 0 0 0 250" gives 350.
    for (int i = 0; i < 9 && fields >> value; ++i) {
      if (i == 0) received = value;
      if (i == 8) sent = value;
    }
    return received + sent;
  }
  // An unknown device reads as 0, just like one that has carried nothing.
  return 0;
}

}  // namespace zarn::test
