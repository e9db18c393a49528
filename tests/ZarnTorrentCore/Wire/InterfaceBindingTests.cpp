// The bound-interface holder on real sockets: which sockets it binds (read back with
// SO_BINDTODEVICE), which it leaves alone, and the errors that forbid a socket's use.
// Binding needs CAP_NET_RAW; the tests run as root.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnTorrentCore/Wire/InterfaceBinding.h"

namespace zarn {
namespace interfacebindingtest {

sockaddr_storage destination(const char* text) {
  sockaddr_storage storage{};
  if (sockaddr_in in{}; ::inet_pton(AF_INET, text, &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    std::memcpy(&storage, &in, sizeof in);
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &in6.sin6_addr);
    std::memcpy(&storage, &in6, sizeof in6);
  }
  return storage;
}

TEST(InterfaceBinding, BindsEachSocketKindUnlessItsPeerIsOnLoopback) {
  struct Case {
    std::optional<std::string> name;
    int family;
    int type;
    const char* peer;  // none: a listening or multi-destination socket
    std::string bound;
  };
  const Case cases[] = {
      {std::nullopt, AF_INET, SOCK_STREAM, nullptr, ""},
      {"", AF_INET, SOCK_DGRAM, "10.1.2.3", ""},  // empty means no binding
      {"lo", AF_INET, SOCK_STREAM, nullptr, "lo"},
      {"lo", AF_INET6, SOCK_STREAM, nullptr, "lo"},
      {"lo", AF_INET, SOCK_DGRAM, nullptr, "lo"},
      {"lo", AF_INET, SOCK_STREAM, "10.1.2.3", "lo"},
      {"lo", AF_INET, SOCK_DGRAM, "239.192.152.143", "lo"},
      {"lo", AF_INET6, SOCK_STREAM, "2001:db8::1", "lo"},
      {"lo", AF_INET, SOCK_STREAM, "127.0.0.1", ""},  // a proxy on loopback
      {"lo", AF_INET, SOCK_DGRAM, "127.8.9.10", ""},
      {"lo", AF_INET6, SOCK_STREAM, "::1", ""},
      {"lo", AF_INET6, SOCK_STREAM, "::ffff:127.0.0.1", ""},
      {"lo", AF_INET6, SOCK_STREAM, "::ffff:10.1.2.3", "lo"},
  };
  for (const auto& c : cases) {
    const auto label = c.name.value_or("(none)") + " to " + (c.peer ? c.peer : "(any)");
    InterfaceBinding binding(c.name);
    FileDescriptor socket(::socket(c.family, c.type | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(socket) << label;
    std::error_code error;
    if (c.peer) {
      const auto peer = destination(c.peer);
      error = binding.bindSocket(socket.get(), &peer);
    } else {
      error = binding.bindSocket(socket.get());
    }
    EXPECT_FALSE(error) << label << ": " << error.message();
    EXPECT_EQ(InterfaceBinding::boundDevice(socket.get()), c.bound) << label;
  }
}

TEST(InterfaceBinding, ASocketThatCannotBeBoundReportsWhy) {
  struct Case {
    std::string name;
    int expected;
  };
  const Case cases[] = {
      {"zt-absent0", ENODEV},
      // Longer than the kernel holds: never cut to a name that might exist.
      {"lo-and-far-too-long", ENODEV},
  };
  for (const auto& c : cases) {
    InterfaceBinding binding(c.name);
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto error = binding.bindSocket(socket.get());
    EXPECT_EQ(error.value(), c.expected) << c.name;
    EXPECT_EQ(InterfaceBinding::boundDevice(socket.get()), "") << c.name;
  }
}

TEST(InterfaceBinding, AbsentHolderAndLaterNamesApplyToSocketsOpenedAfterwards) {
  FileDescriptor unbound(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  EXPECT_FALSE(InterfaceBinding::bind(nullptr, unbound.get()));
  EXPECT_EQ(InterfaceBinding::boundDevice(unbound.get()), "");

  InterfaceBinding binding;
  EXPECT_EQ(binding.interfaceName(), std::nullopt);
  binding.setInterfaceName("lo");
  FileDescriptor first(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  EXPECT_FALSE(InterfaceBinding::bind(&binding, first.get()));
  binding.setInterfaceName(std::string());
  EXPECT_EQ(binding.interfaceName(), std::nullopt);
  FileDescriptor second(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  EXPECT_FALSE(InterfaceBinding::bind(&binding, second.get()));
  EXPECT_EQ(InterfaceBinding::boundDevice(first.get()), "lo");  // an open socket keeps its binding
  EXPECT_EQ(InterfaceBinding::boundDevice(second.get()), "");
}

// A connection accepted on loopback may stay whatever the interface; other
// arrivals are judged by their local address (covered on veth links in the swarm tests).
TEST(InterfaceBinding, AcceptedLoopbackConnectionsAreAdmitted) {
  FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  FileDescriptor accepted(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(accepted);

  for (const std::optional<std::string>& name :
       {std::optional<std::string>{}, std::optional<std::string>{"zt-absent0"}, std::optional<std::string>{"lo"}}) {
    EXPECT_TRUE(InterfaceBinding(name).admitsAccepted(accepted.get())) << name.value_or("(none)");
  }
}

}  // namespace interfacebindingtest
}  // namespace zarn
