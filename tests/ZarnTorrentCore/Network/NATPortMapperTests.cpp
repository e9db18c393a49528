#include "ZarnTorrentCore/Network/NATPortMapper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/FakeNATPMPGateway.h"
#include "tests/support/NetnsSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

TEST(NATPortMapper, MappingRequestBytes) {
  // Version 0, opcode 2 for TCP and two reserved bytes come first, then the internal port, the
  // external port and the lifetime in big-endian order: 51413 is 0xC8D5 and 3600 is 0x0E10.
  EXPECT_EQ(NATPortMapper::buildTCPMappingRequest(51413, 51413, 3600),
            (Bytes{0x00, 0x02, 0x00, 0x00, 0xC8, 0xD5, 0xC8, 0xD5, 0x00, 0x00, 0x0E, 0x10}));
  EXPECT_EQ(NATPortMapper::buildExternalAddressRequest(), (Bytes{0, 0}));
}

TEST(NATPortMapper, ParsesReplies) {
  // A reply carries the opcode plus 128, so 2 becomes 0x82. Result code 0, the gateway's clock and
  // the internal port follow; the parser returns what comes after them, external port 0xC8D6
  // (51414) and 3600 seconds.
  const Bytes granted{0x00, 0x82, 0x00, 0x00, 0, 0, 1, 0, 0xC8, 0xD5, 0xC8, 0xD6, 0x00, 0x00, 0x0E, 0x10};
  EXPECT_EQ(NATPortMapper::parseMappingResponse(granted), (std::pair<std::uint16_t, std::uint32_t>{51414, 3600}));
  struct Case {
    const char* what;
    Bytes data;
  };
  Bytes notAuthorised = granted;
  // Byte 3 is the low half of the 16-bit result code, so this turns the grant into a refusal and
  // leaves the rest valid.
  notAuthorised[3] = 2;
  Bytes wrongOpcode = granted;
  // 129 is 128 + 1, the answer to a UDP mapping, which must not pass for the TCP one.
  wrongOpcode[1] = 129;
  Bytes wrongVersion = granted;
  wrongVersion[0] = 1;
  const Case rejected[] = {{"result code 2", notAuthorised},
                           {"opcode 129", wrongOpcode},
                           {"version 1", wrongVersion},
                           {"15 bytes", Bytes(granted.begin(), granted.end() - 1)},
                           {"empty", {}}};
  for (const auto& c : rejected) EXPECT_FALSE(NATPortMapper::parseMappingResponse(c.data)) << c.what;

  // The address reply is 12 bytes long, with the IPv4 address in the last four. One byte less, or
  // a result code other than 0, gives no address.
  const Bytes address{0, 0x80, 0, 0, 0, 0, 0, 9, 203, 0, 113, 5};
  EXPECT_EQ(NATPortMapper::parseExternalAddressResponse(address), "203.0.113.5");
  EXPECT_FALSE(NATPortMapper::parseExternalAddressResponse(Bytes(address.begin(), address.end() - 1)));
  Bytes failed = address;
  failed[3] = 3;
  EXPECT_FALSE(NATPortMapper::parseExternalAddressResponse(failed));
}

TEST(NATPortMapper, DefaultGatewayFromRouteTable) {
  // The kernel's route table prints addresses as hex in little-endian order, so 0101A8C0 reads
  // backwards as C0.A8.01.01, which is 192.168.1.1. In the flags, 1 means up and 2 means via a
  // gateway; a usable default route needs both, hence 0003.
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* what;
    std::string table;
    std::optional<std::string> gateway;
  };
  const Case cases[] = {
      {"default via 192.168.1.1", header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                           "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "192.168.1.1"},
      {"tunnel default route has no gateway",
       header + "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt},
      {"tunnel first, then a real gateway",
       header + "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
                "eth0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
       "10.0.0.1"},
      {"no default route", header + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", std::nullopt},
      {"route that is down", header + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n",
       std::nullopt},
      {"garbage", header + "eth0 zz yy\nnonsense\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NATPortMapper::parseDefaultGateway(c.table), c.gateway) << c.what;
}

TEST(NATPortMapper, PortZeroNeverLooksForAGateway) {
  NATPMPEndpoints endpoints;
  // The path leads nowhere, so the result cannot depend on the routes of the machine that runs the
  // test.
  endpoints.routeTablePath = "/nonexistent";
  EXPECT_FALSE(test::runAwaitable(NATPortMapper::requestTCPMapping(0, 3600, 200, endpoints)));
}

using test::FakeNATPMPGateway;

TEST(NATPortMapperGateway, MapsThroughTheRouteTablesGateway) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  test::VethGateway net;
  // The offset makes the granted port differ from the requested one. 51414 in the result therefore
  // proves that the port was taken from the reply and not copied from the request.
  FakeNATPMPGateway gateway(net.gateway, {.portOffset = 1});
  auto result = test::runAwaitable(NATPortMapper::requestTCPMapping(51413, 3600, 1200));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (NATPortMappingResult{"10.77.0.1", "203.0.113.5", 51413, 51414, 3600}));

  // The independent client agrees that the responder speaks NAT-PMP.
  if (test::haveProgram("natpmpc")) {
    // This part runs just where natpmpc is installed. With the same offset of 1, port 6881 must
    // come back as 6882.
    std::string output;
    EXPECT_EQ(test::shOutput("natpmpc -g 10.77.0.1 -a 6881 6881 tcp 60", output), 0) << output;
    EXPECT_NE(output.find("Public IP address : 203.0.113.5"), std::string::npos) << output;
    EXPECT_NE(output.find("Mapped public port 6882 protocol TCP to local port 6881"), std::string::npos) << output;
  }
}

TEST(NATPortMapperGateway, RemovalAsksForLifetimeZero) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  test::VethGateway net;
  FakeNATPMPGateway gateway(net.gateway, {});
  EXPECT_TRUE(test::runAwaitable(NATPortMapper::removeTCPMapping(51413, 1200)));
  const auto requests = gateway.mappingRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].opcode, 2);
  EXPECT_EQ(requests[0].internalPort, 51413);
  // In NAT-PMP a mapping is deleted by asking for external port 0 and lifetime 0 with the internal
  // port filled in.
  EXPECT_EQ(requests[0].externalPort, 0);
  EXPECT_EQ(requests[0].lifetimeSeconds, 0u);
  // A refusal is no removal; port 0 asks no one.
  gateway.setScript({.mappingResult = 2});
  EXPECT_FALSE(test::runAwaitable(NATPortMapper::removeTCPMapping(51413, 1200)));
  EXPECT_FALSE(test::runAwaitable(NATPortMapper::removeTCPMapping(0, 1200)));
  // Two in all: the removal that worked and the refused one. The call with port 0 added none.
  EXPECT_EQ(gateway.mappingRequests().size(), 2u);
}

TEST(NATPortMapperGateway, MissingAddressAnswerStillMaps) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  test::VethGateway net;
  // The gateway grants the mapping but never tells its public address. The address is a bonus, so
  // its absence leaves externalIP empty and does not fail the mapping.
  FakeNATPMPGateway gateway(net.gateway, {.answerAddress = false});
  auto result = test::runAwaitable(NATPortMapper::requestTCPMapping(51413, 3600, 300));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->externalIP);
  EXPECT_EQ(result->externalPort, 51413);
}

TEST(NATPortMapperGateway, ErrorResultAndSilenceGiveNothing) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  test::VethGateway net;
  {
    // The inner scope destroys this gateway before the second half, which needs silence.
    FakeNATPMPGateway gateway(net.gateway, {.mappingResult = 2});
    EXPECT_FALSE(test::runAwaitable(NATPortMapper::requestTCPMapping(51413, 3600, 500)));
    EXPECT_EQ(gateway.requests(), 2);
  }
  // Nobody listens now: the wait ends after the time-out with nothing.
  const auto started = std::chrono::steady_clock::now();
  NATPMPEndpoints silent;
  silent.gatewayOverride = "10.77.0.1";
  silent.port = 5999;
  EXPECT_FALSE(test::runAwaitable(NATPortMapper::requestTCPMapping(51413, 3600, 300, silent)));
  // The limit is far above the 300 ms time-out so that a slow machine does not fail the test, yet
  // it still catches a wait without end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(NATPortMapperGateway, RepliesFromOtherHostsAreIgnored) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  test::VethGateway net;
  // The "gateway" stays silent; a second address on the same link floods answers.
  std::atomic<bool> stop{false};
  int forger = -1;
  // The lambda runs on the gateway's side of the link. A socket stays in the network namespace it
  // was created in, so the thread below can send through it from the client's side.
  net.gateway.run([&] {
    test::sh("ip addr add 10.77.0.9/24 dev zv1");
    forger = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Sending from the real NAT-PMP port leaves the source address as the one thing that gives the
    // forger away.
    local.sin_port = htons(NATPortMapper::natPMPPort);
    ::inet_pton(AF_INET, "10.77.0.9", &local.sin_addr);
    ::bind(forger, reinterpret_cast<sockaddr*>(&local), sizeof local);
  });
  NATPMPEndpoints endpoints;
  endpoints.gatewayOverride = "10.77.0.1";
  // A new thread inherits the namespace of the thread that starts it, so ss lists the client's own
  // sockets here.
  std::thread responder([&] {
    // Forges a granted mapping towards every UDP port the client has open.
    while (!stop) {
      std::string sockets;
      test::shOutput("ss -Hun state all src 10.77.0.2 2>/dev/null | awk '{print $4}'", sockets);
      std::size_t start = 0;
      while (start < sockets.size()) {
        auto end = sockets.find('\n', start);
        if (end == std::string::npos) end = sockets.size();
        const std::string local = sockets.substr(start, end - start);
        start = end + 1;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(local.substr(colon + 1))));
        ::inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
        // Opcode 130, result 0, port 51413 twice and 3600 seconds make a reply that the parser
        // would accept, so the client has to reject it by its sender.
        const std::uint8_t forged[16] = {0, 130, 0, 0, 0, 0, 0, 1, 0xC8, 0xD5, 0xC8, 0xD5, 0, 0, 0x0E, 0x10};
        ::sendto(forger, forged, sizeof forged, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  EXPECT_FALSE(test::runAwaitable(NATPortMapper::requestTCPMapping(51413, 3600, 600, endpoints)));
  // The thread must have ended before the socket is closed, or it could go on sending on a closed
  // descriptor.
  stop = true;
  responder.join();
  ::close(forger);
}

}  // namespace
}  // namespace zarn
