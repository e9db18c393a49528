#include "ZarnTorrentCore/ProxyTunnelTransport.h"

#include <gtest/gtest.h>

#include "ZarnTorrentCore/TorrentError.h"

namespace zarn {
namespace {

std::string peerDetail(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const TorrentError& e) {
    EXPECT_EQ(e.kind(), TorrentError::Kind::peerProtocolError);
    return e.detail();
  }
  ADD_FAILURE() << "no TorrentError thrown";
  return {};
}

TEST(ProxyTunnelPackets, SOCKS5) {
  EXPECT_EQ(ProxyTunnelTransport::buildSOCKS5Greeting(false), (Bytes{5, 1, 0}));
  EXPECT_EQ(ProxyTunnelTransport::buildSOCKS5Greeting(true), (Bytes{5, 2, 0, 2}));
  EXPECT_EQ(ProxyTunnelTransport::buildSOCKS5AuthPacket("ab", "xyz"), (Bytes{1, 2, 'a', 'b', 3, 'x', 'y', 'z'}));

  EXPECT_EQ(ProxyTunnelTransport::buildSOCKS5ConnectRequest("10.0.0.2", 6881),
            (Bytes{5, 1, 0, 1, 10, 0, 0, 2, 0x1A, 0xE1}));
  Bytes v6{5, 1, 0, 4};
  v6.insert(v6.end(), {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  v6.insert(v6.end(), {0x00, 0x50});
  EXPECT_EQ(ProxyTunnelTransport::buildSOCKS5ConnectRequest("2001:db8::1", 80), v6);
  EXPECT_EQ(ProxyTunnelTransport::buildSOCKS5ConnectRequest("peer.example", 443),
            (Bytes{5, 1, 0, 3, 12, 'p', 'e', 'e', 'r', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0x01, 0xBB}));
}

TEST(ProxyTunnelPackets, OversizedOrInvalidFieldsAreErrorsNotCut) {
  EXPECT_EQ(peerDetail([] { ProxyTunnelTransport::buildSOCKS5AuthPacket(std::string(256, 'u'), "p"); }),
            "SOCKS5 user name longer than 255 bytes");
  EXPECT_EQ(peerDetail([] { ProxyTunnelTransport::buildSOCKS5AuthPacket("u", std::string(256, 'p')); }),
            "SOCKS5 password longer than 255 bytes");
  EXPECT_NO_THROW(ProxyTunnelTransport::buildSOCKS5AuthPacket(std::string(255, 'u'), std::string(255, 'p')));

  std::string label(63, 'a');
  std::string name253 = label + "." + label + "." + label + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_EQ(ProxyTunnelTransport::buildSOCKS5ConnectRequest(name253, 1)[4], 253);
  for (std::string bad : {std::string(300, 'a'), name253 + "c", std::string("evil\r\nX: y"), std::string("a b"),
                          std::string(""), std::string("a..b"), std::string(64, 'l') + ".com"}) {
    EXPECT_EQ(peerDetail([&] { ProxyTunnelTransport::buildSOCKS5ConnectRequest(bad, 1); }).rfind("Invalid proxy target host: ", 0), 0u);
    EXPECT_EQ(peerDetail([&] { ProxyTunnelTransport::buildHTTPConnectRequest(bad, 1, std::nullopt, std::nullopt); }).find('\n'),
              std::string::npos);
  }
}

TEST(ProxyTunnelPackets, HTTPConnect) {
  auto plain = ProxyTunnelTransport::buildHTTPConnectRequest("peer.example", 6881, "user", std::nullopt);
  EXPECT_EQ(std::string(plain.begin(), plain.end()),
            "CONNECT peer.example:6881 HTTP/1.1\r\nHost: peer.example:6881\r\nUser-Agent: ZarnTorrent/1.1.0\r\n"
            "Proxy-Connection: Keep-Alive\r\n\r\n");
  auto authed = ProxyTunnelTransport::buildHTTPConnectRequest("::1", 80, "Aladdin", "open sesame");
  EXPECT_EQ(std::string(authed.begin(), authed.end()),
            "CONNECT [::1]:80 HTTP/1.1\r\nHost: [::1]:80\r\nUser-Agent: ZarnTorrent/1.1.0\r\n"
            "Proxy-Connection: Keep-Alive\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
}

}  // namespace
}  // namespace zarn
