#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/NetnsSupport.h"

namespace zarn::test {

// A scripted NAT-PMP gateway with its own thread: answers external-address and
// mapping requests and records every mapping request it was sent.
class FakeNATPMPGateway {
 public:
  struct Script {
    bool answerAddress = true;
    std::uint16_t mappingResult = 0;
    std::int32_t portOffset = 0;  // granted external port = asked + offset
    std::array<std::uint8_t, 4> externalAddress{203, 0, 113, 5};
    bool silent = false;  // reads requests and answers none
  };
  struct MappingRequest {
    std::uint8_t opcode = 0;
    std::uint16_t internalPort = 0;
    std::uint16_t externalPort = 0;
    std::uint32_t lifetimeSeconds = 0;
  };

  // On port 5351 of every address of the namespace thread's namespace.
  FakeNATPMPGateway(NetnsThread& ns, Script script);
  // On 127.0.0.1:`port` of the calling thread's namespace.
  FakeNATPMPGateway(std::uint16_t port, Script script);
  ~FakeNATPMPGateway();
  FakeNATPMPGateway(const FakeNATPMPGateway&) = delete;
  FakeNATPMPGateway& operator=(const FakeNATPMPGateway&) = delete;

  [[nodiscard]] int requests() const { return requests_.load(); }
  [[nodiscard]] std::vector<MappingRequest> mappingRequests();
  void setScript(Script script);

 private:
  void bindTo(std::uint32_t address, std::uint16_t port);
  void serve();

  mutable std::mutex mutex_;
  Script script_;
  std::vector<MappingRequest> mappings_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace zarn::test
