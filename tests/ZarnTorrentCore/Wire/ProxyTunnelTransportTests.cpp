#include "ZarnTorrentCore/Wire/ProxyTunnelTransport.h"

#include <gtest/gtest.h>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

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

#include <fstream>

#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(ProxyTunnelReplies, ChecksOfEachStep) {
  using T = ProxyTunnelTransport;
  EXPECT_EQ(T::checkSOCKS5MethodReply(Bytes{5, 0}, false), T::SOCKS5MethodChoice::noAuthentication);
  EXPECT_EQ(T::checkSOCKS5MethodReply(Bytes{5, 2}, true), T::SOCKS5MethodChoice::usernamePassword);
  EXPECT_EQ(T::checkSOCKS5ConnectReply(Bytes{5, 0, 9, 1}), 6u);
  EXPECT_EQ(T::checkSOCKS5ConnectReply(Bytes{5, 0, 0, 4}), 18u);
  EXPECT_EQ(T::checkSOCKS5ConnectReply(Bytes{5, 0, 0, 3}), 0u);
  EXPECT_NO_THROW(T::checkSOCKS5AuthReply(Bytes{7, 0}));
  for (auto ok : {"HTTP/1.1 200 Connection established\r\n\r\n", "HTTP/1.0 200 whatever you like\r\nX: y\r\n\r\n",
                  "HTTP/1.1  204\r\n\r\n"}) {
    EXPECT_NO_THROW(T::checkHTTPConnectReply(bytesOf(ok))) << ok;
  }

  struct Case {
    std::function<void()> run;
    const char* detail;
  } failures[] = {
      {[] { T::checkSOCKS5MethodReply(Bytes{4, 0}, false); }, "SOCKS5 invalid version 4"},
      {[] { T::checkSOCKS5MethodReply(Bytes{5, 0xFF}, true); }, "SOCKS5 no acceptable auth method (0xFF)"},
      {[] { T::checkSOCKS5MethodReply(Bytes{5, 0x01}, true); }, "SOCKS5 no acceptable auth method (0x1)"},
      {[] { T::checkSOCKS5MethodReply(Bytes{5, 2}, false); }, "SOCKS5 proxy requires username/password authentication"},
      {[] { T::checkSOCKS5AuthReply(Bytes{1, 1}); }, "SOCKS5 authentication rejected"},
      {[] { T::checkSOCKS5ConnectReply(Bytes{4, 0, 0, 1}); }, "SOCKS5 malformed connect reply"},
      {[] { T::checkSOCKS5ConnectReply(Bytes{5, 90, 0, 1}); }, "SOCKS5 CONNECT failed with code 0x5A"},
      {[] { T::checkSOCKS5ConnectReply(Bytes{5, 5, 0, 1}); }, "SOCKS5 CONNECT failed with code 0x5"},
      {[] { T::checkSOCKS5ConnectReply(Bytes{5, 0, 0, 7}); }, "SOCKS5 unknown ATYP 7"},
      {[] { T::checkHTTPConnectReply(bytesOf("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")); },
       "HTTP CONNECT rejected: HTTP/1.1 407 Proxy Authentication Required"},
      {[] { T::checkHTTPConnectReply(bytesOf("\r\n\r\n")); }, "HTTP CONNECT rejected: "},
      {[] { T::checkHTTPConnectReply(bytesOf("HTTP/1.1 OK\r\n\r\n")); }, "HTTP CONNECT rejected: HTTP/1.1 OK"},
      {[] { T::checkHTTPConnectReply(Bytes{'H', 0xFF, '\r', '\n', '\r', '\n'}); }, "HTTP proxy returned invalid response"},
      {[] { T::checkHTTPConnectReply(Bytes(8192, 'A')); }, nullptr},
  };
  for (const auto& f : failures) {
    auto detail = peerDetail(f.run);
    if (f.detail) EXPECT_EQ(detail, f.detail);
    else EXPECT_EQ(detail.rfind("HTTP CONNECT rejected: AAAA", 0), 0u);  // judged on what was read
  }
}

// Real proxies in front of nginx; the tunnelled stream carries a plain HTTP exchange.
class ProxyTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "hello.txt") << "hello through the tunnel";
    nginx_ = std::make_unique<test::NginxServer>(dir_.path());
  }

  std::string fetchThrough(const ActiveProxyConfig& proxy) {
    return test::runAwaitable([&]() -> Task<std::string> {
      auto executor = co_await asio::this_coro::executor;
      auto transport = co_await ProxyTunnelTransport::establishTunnel(proxy, "127.0.0.1", nginx_->port(), executor, 5);
      std::string request = "GET /hello.txt HTTP/1.0\r\nHost: x\r\n\r\n";
      co_await transport->send(Bytes(request.begin(), request.end()));
      std::string reply;
      try {
        for (;;) {
          auto b = co_await transport->readExactly(1, std::chrono::seconds(5));
          reply.push_back(static_cast<char>(b[0]));
        }
      } catch (const TorrentError&) {
      }
      transport->close();
      co_return reply;
    }());
  }

  std::string failureThrough(const ActiveProxyConfig& proxy) {
    return peerDetail([&] { fetchThrough(proxy); });
  }

  static ActiveProxyConfig proxyRecord(ProxyProtocolKind kind, std::uint16_t port, std::optional<std::string> user,
                                       std::optional<std::string> pass) {
    return ActiveProxyConfig("p", "test", kind, "127.0.0.1", port, std::move(user), std::move(pass), true, true, false);
  }

  test::TempDir dir_;
  std::unique_ptr<test::NginxServer> nginx_;
};

TEST_F(ProxyTunnelTest, SOCKS5WithAndWithoutCredentials) {
  test::SocksServer open;
  auto reply = fetchThrough(proxyRecord(ProxyProtocolKind::socks5, open.port(), std::nullopt, std::nullopt));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_NE(reply.find("hello through the tunnel"), std::string::npos);

  test::SocksServer locked("alice", "wonder");
  EXPECT_NE(fetchThrough(proxyRecord(ProxyProtocolKind::socks5, locked.port(), "alice", "wonder")).find("hello through"),
            std::string::npos);
  EXPECT_EQ(failureThrough(proxyRecord(ProxyProtocolKind::socks5, locked.port(), "alice", "wrong")),
            "SOCKS5 authentication rejected");
  // A user name without a password offers no credentials.
  EXPECT_EQ(failureThrough(proxyRecord(ProxyProtocolKind::socks5, locked.port(), "alice", std::nullopt)),
            "SOCKS5 no acceptable auth method (0xFF)");
  EXPECT_EQ(failureThrough(proxyRecord(ProxyProtocolKind::socks5, 0, std::nullopt, std::nullopt)), "Invalid proxy port 0");
}

TEST_F(ProxyTunnelTest, HTTPConnectWithBasicAuth) {
  test::TinyproxyServer tiny("bob", "builder");
  EXPECT_NE(fetchThrough(proxyRecord(ProxyProtocolKind::httpConnect, tiny.port(), "bob", "builder")).find("hello through"),
            std::string::npos);
  auto refused = failureThrough(proxyRecord(ProxyProtocolKind::httpConnect, tiny.port(), "bob", "wrong"));
  // tinyproxy refuses Basic credentials with 401 rather than 407; the whole status line is the text.
  EXPECT_EQ(refused, "HTTP CONNECT rejected: HTTP/1.0 401 Unauthorized");
  EXPECT_EQ(refused.find("wrong"), std::string::npos);
}

TEST_F(ProxyTunnelTest, ProbeReportsInsteadOfThrowing) {
  test::SocksServer socks;
  ProxyTunnelTransport::ProbeTarget target{"127.0.0.1", nginx_->port()};
  auto ok = test::runAwaitable(
      ProxyTunnelTransport::probeProxy(proxyRecord(ProxyProtocolKind::socks5, socks.port(), std::nullopt, std::nullopt), target));
  EXPECT_TRUE(ok.ok);
  EXPECT_GE(ok.latencyMs, 1);
  EXPECT_EQ(ok.message, "SOCKS5 tunnel OK (" + std::to_string(ok.latencyMs) + " ms)");

  test::TinyproxyServer tiny("bob", "builder");
  auto refused = test::runAwaitable(
      ProxyTunnelTransport::probeProxy(proxyRecord(ProxyProtocolKind::httpConnect, tiny.port(), "bob", "nope"), target));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.latencyMs, 0);
  EXPECT_EQ(refused.message.rfind("Peer protocol error: HTTP CONNECT rejected: ", 0), 0u) << refused.message;

  auto dead = test::runAwaitable(ProxyTunnelTransport::probeProxy(
      proxyRecord(ProxyProtocolKind::socks5, test::freeLoopbackPort(), std::nullopt, std::nullopt), target));
  EXPECT_FALSE(dead.ok);
  EXPECT_EQ(dead.message.rfind("Peer protocol error: ", 0), 0u) << dead.message;
}

}  // namespace
}  // namespace zarn
