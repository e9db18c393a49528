// A peer connection through real proxies: the BitTorrent handshake with a
// python3-libtorrent seed travels through microsocks and through tinyproxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Wire/PeerHandshake.h"
#include "ZarnTorrentCore/Wire/ProxyTunnelTransport.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace zarn {
namespace {

class TunnelToLibtorrentSeed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("/usr/bin/python3 -c 'import libtorrent' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3-libtorrent is not installed";
    }
    seedProcess_.emplace(std::vector<std::string>{
        "/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_seed.py"), dir_.path().string()});
    auto status = dir_ / "seed.json";
    for (int i = 0; i < 600 && !std::filesystem::exists(status); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(status)) << "the libtorrent seed did not start";
    std::this_thread::sleep_for(50ms);  // the status file is written in one go, but give it a moment to close
    std::ifstream in(status);
    std::stringstream text;
    text << in.rdbuf();
    auto json = parseJSON(text.str());
    infoHash_ = InfoHash::fromHex(json["info_hash"].get<std::string>());
    seedPort_ = json["port"].get<std::uint16_t>();
  }

  // Opens the tunnel and exchanges handshakes; returns the seed's.
  PeerHandshake handshakeThrough(const ActiveProxyConfig& proxy) {
    return test::runAwaitable([&]() -> Task<PeerHandshake> {
      auto executor = co_await asio::this_coro::executor;
      auto transport = co_await ProxyTunnelTransport::establishTunnel(proxy, "127.0.0.1", seedPort_, executor, 10);
      // Statements of their own: g++ 12 destroys temporaries inside a co_await expression twice.
      Bytes hello = ourHandshake();
      co_await transport->send(std::move(hello));
      Bytes replyBytes = co_await transport->readExactly(PeerHandshake::byteLength, 10s);
      transport->close();
      co_return PeerHandshake::decode(replyBytes);
    }());
  }

  Bytes ourHandshake() const { return PeerHandshake{infoHash_, Bytes(20, 'z'), true, false, true}.encode(); }

  test::TempDir dir_;
  std::optional<test::ServerProcess> seedProcess_;
  InfoHash infoHash_;
  std::uint16_t seedPort_ = 0;
};

TEST_F(TunnelToLibtorrentSeed, HandshakeThroughSOCKS5AndHTTPConnect) {
  test::SocksServer socks("peer", "secret");
  auto viaSocks = handshakeThrough(ActiveProxyConfig("p", "s", ProxyProtocolKind::socks5, "127.0.0.1", socks.port(),
                                                     "peer", "secret", true, false, false));
  EXPECT_EQ(viaSocks.infoHash, infoHash_);

  test::TinyproxyServer tiny("peer", "secret");
  auto viaHTTP = handshakeThrough(ActiveProxyConfig("p", "h", ProxyProtocolKind::httpConnect, "127.0.0.1", tiny.port(),
                                                    "peer", "secret", true, false, false));
  EXPECT_EQ(viaHTTP.infoHash, infoHash_);
  EXPECT_EQ(viaHTTP.peerID.size(), 20u);
}

}  // namespace
}  // namespace zarn
