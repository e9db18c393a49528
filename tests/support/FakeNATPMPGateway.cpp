/*
 * Answers NAT-PMP requests over UDP from one thread, following a script that can be swapped while
 * it runs. Each constructor binds the socket first and then starts the thread, which polls,
 * records and replies one datagram at a time. The script and the recorded mappings are shared with
 * the test under a mutex, while the stop flag and the request count are atomics.
 */
#include "tests/support/FakeNATPMPGateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarn::test {

namespace {
constexpr std::uint16_t kNATPMPPort = 5351;
}

FakeNATPMPGateway::FakeNATPMPGateway(NetnsThread& ns, Script script) : script_(script) {
  // A socket stays in the network namespace it was created in, so only the bind has to run on the
  // namespace thread; serve() can use it from another.
  ns.run([&] { bindTo(INADDR_ANY, kNATPMPPort); });
  thread_ = std::thread([this] { serve(); });
}

FakeNATPMPGateway::FakeNATPMPGateway(std::uint16_t port, Script script) : script_(script) {
  bindTo(INADDR_LOOPBACK, port);
  thread_ = std::thread([this] { serve(); });
}

FakeNATPMPGateway::~FakeNATPMPGateway() {
  stop_ = true;
  // Joined before the close, so the thread never polls a closed descriptor.
  thread_.join();
  ::close(fd_);
}

void FakeNATPMPGateway::bindTo(std::uint32_t address, std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(address);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // The failure is recorded but does not throw, so construction continues.
    ADD_FAILURE() << "NAT-PMP gateway cannot bind port " << port;
  }
}

std::vector<FakeNATPMPGateway::MappingRequest> FakeNATPMPGateway::mappingRequests() {
  std::lock_guard lock(mutex_);
  return mappings_;
}

void FakeNATPMPGateway::setScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = script;
}

void FakeNATPMPGateway::serve() {
  while (!stop_) {
    pollfd waiter{fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stop_ when no requests arrive.
    if (::poll(&waiter, 1, 50) <= 0) continue;
    std::uint8_t in[64];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // The opcode is the second byte, so anything shorter cannot be classified and is not counted.
    if (n < 2) continue;
    ++requests_;
    Script script;
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock, so one request is answered from one script even if setScript() runs
      // meanwhile.
      script = script_;
      if ((in[1] == 1 || in[1] == 2) && n >= 12) {
        // Fields are big-endian: bytes 0x1A and 0xE1 give port 6881.
        mappings_.push_back({in[1], static_cast<std::uint16_t>((in[4] << 8) | in[5]),
                             static_cast<std::uint16_t>((in[6] << 8) | in[7]),
                             static_cast<std::uint32_t>(in[8]) << 24 | static_cast<std::uint32_t>(in[9]) << 16 |
                                 static_cast<std::uint32_t>(in[10]) << 8 | in[11]});
      }
    }
    // Comes after the counting and recording, so a silent gateway still shows what it was asked.
    if (script.silent) continue;
    std::vector<std::uint8_t> out;
    if (in[1] == 0) {
      if (!script.answerAddress) continue;
      const auto& a = script.externalAddress;
      // Version 0, response opcode 128, a two-byte result of 0, a four-byte epoch of 42 and then
      // the address.
      out = {0, 128, 0, 0, 0, 0, 0, 42, a[0], a[1], a[2], a[3]};
    } else if ((in[1] == 1 || in[1] == 2) && n >= 12) {
      const std::uint16_t internal = static_cast<std::uint16_t>((in[4] << 8) | in[5]);
      const std::uint16_t asked = static_cast<std::uint16_t>((in[6] << 8) | in[7]);
      // A removal (lifetime 0) is answered with external port 0, as gateways do.
      const bool removal = in[8] == 0 && in[9] == 0 && in[10] == 0 && in[11] == 0;
      // Asked for 6881 with offset 1, it grants 6882. The cast wraps at 16 bits, so 65535 with
      // offset 1 becomes 0.
      const std::uint16_t granted = removal ? 0 : static_cast<std::uint16_t>(asked + script.portOffset);
      // The response opcode is the request's plus 128: 129 for UDP and 130 for TCP. The requested
      // lifetime is echoed unchanged in the last four bytes.
      out = {0, static_cast<std::uint8_t>(128 + in[1]), static_cast<std::uint8_t>(script.mappingResult >> 8),
             static_cast<std::uint8_t>(script.mappingResult), 0, 0, 0, 42,
             static_cast<std::uint8_t>(internal >> 8), static_cast<std::uint8_t>(internal),
             static_cast<std::uint8_t>(granted >> 8), static_cast<std::uint8_t>(granted), in[8], in[9], in[10],
             in[11]};
    } else {
      continue;
    }
    ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
}

}  // namespace zarn::test
