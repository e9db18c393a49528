#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace zarn {

// The network interface every socket of the engine is bound to (SO_BINDTODEVICE),
// so that no traffic leaves by another route while that interface is up. One holder
// is shared by the engine's components; each socket reads the name when it opens,
// so a change applies to the sockets opened after it. Thread-safe.
//
// Loopback destinations are never bound: their traffic cannot leave the computer,
// and a proxy the user runs on loopback must stay reachable.
class InterfaceBinding {
 public:
  InterfaceBinding() = default;
  explicit InterfaceBinding(std::optional<std::string> name) { setInterfaceName(std::move(name)); }

  // An absent or empty name means no binding.
  void setInterfaceName(std::optional<std::string> name);
  [[nodiscard]] std::optional<std::string> interfaceName() const;

  // Binds `fd` to the current interface, if any. A socket that could not be bound
  // must not be used: the error says why (ENODEV when the interface is gone, EPERM
  // without CAP_NET_RAW).
  [[nodiscard]] std::error_code bindSocket(int fd) const;
  // The same for a socket whose peer is known; loopback peers are left unbound.
  // `destination` is a sockaddr_in or sockaddr_in6.
  [[nodiscard]] std::error_code bindSocket(int fd, const void* destination) const;

  // Either holder may be absent (no binding).
  static std::error_code bind(const InterfaceBinding* binding, int fd) {
    return binding ? binding->bindSocket(fd) : std::error_code{};
  }
  static std::error_code bind(const InterfaceBinding* binding, int fd, const void* destination) {
    return binding ? binding->bindSocket(fd, destination) : std::error_code{};
  }

  // Whether an accepted connection may stay: no interface is set, or it arrived on
  // that interface (its local address is one of the interface's), or on loopback. A
  // listener opened before the interface existed cannot be bound, so this is checked
  // for every connection it accepts.
  [[nodiscard]] bool admitsAccepted(int fd) const;

  // The interface an open socket is bound to, empty when none.
  static std::string boundDevice(int fd);

 private:
  mutable std::mutex lock_;
  std::optional<std::string> name_;
};

}  // namespace zarn
