#include "ZarnKit/Platform/SessionBusConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace zarn {
namespace {

// A frozen daemon must not hold a caller for the default 25 s.
constexpr std::uint64_t kCallTimeoutMicroseconds = 5'000'000;

// The deferred work of the callbacks the serving thread is running right now.
thread_local std::vector<std::function<void()>>* currentDeferred = nullptr;

sd_bus* connect(std::uint64_t callTimeoutMicroseconds) {
  sd_bus* bus = nullptr;
  // sd-bus reads the same two variables as currentAddress(); it never starts a
  // bus of its own, so with none this fails at once.
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  sd_bus_set_method_call_timeout(bus, callTimeoutMicroseconds);
  return bus;
}

int pollTimeoutMilliseconds(sd_bus* bus) {
  std::uint64_t until = 0;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  if (until <= nowUsec) return 0;
  return static_cast<int>(std::min<std::uint64_t>((until - nowUsec + 999) / 1000, 60'000));
}

}  // namespace

std::string SessionBusConnection::currentAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return "unix:path=" + (std::filesystem::path(runtime) / "bus").string();
  return {};
}

std::unique_ptr<SessionBusConnection> SessionBusConnection::open() {
  std::string address = currentAddress();
  sd_bus* bus = connect(kCallTimeoutMicroseconds);
  if (!bus) return nullptr;
  return std::unique_ptr<SessionBusConnection>(new SessionBusConnection(bus, std::move(address)));
}

SessionBusConnection::SessionBusConnection(sd_bus* bus, std::string address)
    : bus_(bus), address_(std::move(address)), ownerPID_(::getpid()) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { serve(); });
}

SessionBusConnection::~SessionBusConnection() {
  if (::getpid() != ownerPID_) {
    // A forked child has neither the serving thread nor a usable bus: leave both.
    thread_.detach();
    return;
  }
  stopping_ = true;
  wake();
  thread_.join();
  sd_bus_flush_close_unref(bus_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool SessionBusConnection::isOpen() {
  if (::getpid() != ownerPID_) return false;
  std::lock_guard lock(mutex_);
  return sd_bus_is_open(bus_) > 0;
}

void SessionBusConnection::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void SessionBusConnection::deferFromCallback(std::function<void()> work) {
  if (currentDeferred) currentDeferred->push_back(std::move(work));
  else work();
}

void SessionBusConnection::serve() {
  std::vector<std::function<void()>> deferred;
  for (;;) {
    pollfd fds[2] = {{-1, 0, 0}, {wakeFd_, POLLIN, 0}};
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      currentDeferred = &deferred;
      int r = 0;
      do r = sd_bus_process(bus_, nullptr);
      while (r > 0);
      currentDeferred = nullptr;
      if (r >= 0) {
        fds[0].fd = sd_bus_get_fd(bus_);
        int events = sd_bus_get_events(bus_);
        fds[0].events = static_cast<short>(events > 0 ? events : 0);
        timeout = pollTimeoutMilliseconds(bus_);
      }
      // A closed bus leaves only the wake-up to wait for: the owner reconnects.
    }
    for (auto& work : deferred) work();
    deferred.clear();
    while (::poll(fds, 2, timeout) < 0 && errno == EINTR) {
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
    }
  }
}

void SessionBusCloser::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }

ShortLivedSessionBus openShortLivedSessionBus(std::chrono::microseconds callTimeout) {
  return ShortLivedSessionBus(connect(static_cast<std::uint64_t>(callTimeout.count())));
}

}  // namespace zarn
