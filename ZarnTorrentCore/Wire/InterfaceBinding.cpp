/*
 * Ties sockets to one named network interface and checks whether accepted connections arrived
 * through it. The name sits behind a mutex, and each operation works on its own copy, so no lock
 * is held during system calls. Outgoing sockets go through bindSocket, which skips loopback
 * destinations; accepted ones go through admitsAccepted, which falls back from the socket's device
 * to its local address.
 */
#include "ZarnTorrentCore/Wire/InterfaceBinding.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zarn {

namespace {

// IPv4-mapped IPv6 as IPv4, so that a dual-stack socket compares with the interface's addresses.
sockaddr_storage unmapped(const sockaddr_storage& address) {
  if (address.ss_family != AF_INET6) return address;
  sockaddr_in6 in6{};
  std::memcpy(&in6, &address, sizeof in6);
  if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return address;
  sockaddr_storage result{};
  sockaddr_in in{};
  in.sin_family = AF_INET;
  std::memcpy(&in.sin_addr, &in6.sin6_addr.s6_addr[12], 4);
  std::memcpy(&result, &in, sizeof in);
  return result;
}

// Compares addresses only, not ports or scopes. `b` may be null because getifaddrs lists
// interfaces that have no address.
bool sameAddress(const sockaddr_storage& a, const sockaddr* b) {
  if (b == nullptr || a.ss_family != b->sa_family) return false;
  if (a.ss_family == AF_INET) {
    sockaddr_in x{}, y{};
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    sockaddr_in6 x{}, y{};
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

bool isLoopbackDestination(const void* destination) {
  sa_family_t family = 0;
  std::memcpy(&family, destination, sizeof family);
  if (family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, destination, sizeof in);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  if (family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, destination, sizeof in6);
    if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

void InterfaceBinding::setInterfaceName(std::optional<std::string> name) {
  if (name && name->empty()) name.reset();
  std::lock_guard guard(lock_);
  name_ = std::move(name);
}

std::optional<std::string> InterfaceBinding::interfaceName() const {
  std::lock_guard guard(lock_);
  return name_;
}

std::error_code InterfaceBinding::bindSocket(int fd) const {
  auto name = interfaceName();
  if (!name) return {};
  // A name the kernel cannot hold would be cut short and could name another interface.
  if (name->size() >= IFNAMSIZ) return std::make_error_code(std::errc::no_such_device);
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name->c_str(), static_cast<socklen_t>(name->size() + 1)) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

std::error_code InterfaceBinding::bindSocket(int fd, const void* destination) const {
  if (destination && isLoopbackDestination(destination)) return {};
  return bindSocket(fd);
}

bool InterfaceBinding::admitsAccepted(int fd) const {
  auto name = interfaceName();
  // An unbound socket yields an empty device name, which cannot match because setInterfaceName
  // turns an empty name into no binding.
  if (!name || boundDevice(fd) == *name) return true;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // When the local address or the interface list cannot be read, the connection is refused.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  local = unmapped(local);
  if (isLoopbackDestination(&local)) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (auto* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    // An interface has one entry per address, so the walk goes on past entries with the right name
    // but another address.
    found = entry->ifa_name != nullptr && *name == entry->ifa_name && sameAddress(local, entry->ifa_addr);
  }
  ::freeifaddrs(list);
  return found;
}

std::string InterfaceBinding::boundDevice(int fd) {
  std::array<char, IFNAMSIZ> name{};
  socklen_t length = name.size();
  // A failed query gives the same empty result as an unbound socket.
  if (::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.data(), &length) != 0) return {};
  return std::string(name.data(), ::strnlen(name.data(), name.size()));
}

}  // namespace zarn
