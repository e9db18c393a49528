#include "ZarnTorrentCore/Network/NetworkPathWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "ZarnKit/Foundation/FileDescriptor.h"

namespace zarn {

struct NetworkPathWatcher::Monitor {
  FileDescriptor netlinkFd;
  FileDescriptor wakeFd;
  std::atomic<bool> stopping{false};
  std::function<void()> onPathChange;
  std::thread thread;
  // Opens once the monitor sits in its watcher's slot, so a first callback that
  // stops the watcher finds it there.
  std::promise<void> installed;

  // Returns false when there is nothing left to read; true when messages were drained.
  bool drain() {
    std::array<char, 8192> buffer;
    bool any = false;
    for (;;) {
      ssize_t n = ::recv(netlinkFd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        any = true;
        continue;
      }
      // ENOBUFS means the kernel dropped events: the path changed all the same.
      if (n < 0 && errno == ENOBUFS) {
        any = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return any;
    }
  }

  static void run(const std::shared_ptr<Monitor>& self, std::shared_future<void> installed) {
    installed.wait();
    if (!self->stopping.load()) self->onPathChange();
    std::array<pollfd, 2> fds{pollfd{self->netlinkFd.get(), POLLIN, 0}, pollfd{self->wakeFd.get(), POLLIN, 0}};
    while (!self->stopping.load()) {
      fds[0].revents = fds[1].revents = 0;
      int ready = ::poll(fds.data(), fds.size(), -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0 || self->stopping.load()) return;
      if (fds[0].revents & (POLLERR | POLLNVAL)) {
        if (!self->drain()) return;
      }
      // Bursts (a link with its addresses and routes) are coalesced into one call.
      if (self->drain() && !self->stopping.load()) self->onPathChange();
    }
  }

  void cancel() {
    stopping.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd.get(), &one, sizeof one);
    if (!thread.joinable()) return;
    // A callback that stops its own watcher cannot wait for itself.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
};

NetworkPathWatcher::~NetworkPathWatcher() { stop(); }

void NetworkPathWatcher::start(std::function<void()> onPathChange) {
  std::shared_ptr<Monitor> previous;
  {
    std::lock_guard guard(lock_);
    previous = std::move(monitor_);
  }
  if (previous) previous->cancel();

  auto monitor = std::make_shared<Monitor>();
  monitor->onPathChange = std::move(onPathChange);
  monitor->netlinkFd.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  monitor->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!monitor->netlinkFd || !monitor->wakeFd) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(monitor->netlinkFd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;

  std::shared_future<void> installed = monitor->installed.get_future().share();
  monitor->thread = std::thread([monitor, installed] { Monitor::run(monitor, installed); });
  std::shared_ptr<Monitor> raced;
  {
    std::lock_guard guard(lock_);
    raced = std::exchange(monitor_, monitor);
  }
  monitor->installed.set_value();
  if (raced) raced->cancel();  // a concurrent start() slipped in: keep only the newest
}

void NetworkPathWatcher::stop() {
  std::shared_ptr<Monitor> previous;
  {
    std::lock_guard guard(lock_);
    previous = std::move(monitor_);
  }
  if (previous) previous->cancel();
}

bool NetworkPathWatcher::isWatching() {
  std::lock_guard guard(lock_);
  return monitor_ != nullptr;
}

}  // namespace zarn
