/*
 * Checks the HTTP client against a real nginx on loopback and real SOCKS and HTTP proxies.
 * Requests go through a pool of sessions shared by the whole process, keyed by proxy and rounded
 * timeout, so each test starts by emptying it. The tests follow a request through its stages: the
 * check of the scheme and of untrusted URLs, the choice of session, redirects, and limits on the
 * body. Failures are compared by the detail text of the tracker error.
 */
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TorrentErrorSupport.h"

namespace zarn {
namespace {

using test::runAwaitable;

std::string bodyText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Runs one request to its end on the calling thread, without extra headers. The timeout in seconds
// also selects the pooled session, which the pool tests rely on.
HTTPResponse get(const std::string& url, double timeout = 5, std::optional<ActiveProxyConfig> proxy = std::nullopt) {
  return runAwaitable(ProxiedHTTPClient::data(url, std::move(proxy), timeout, {}));
}

// One nginx for the whole file: a plain file, a big slow one, header echoes and redirects.
class ProxiedHTTPClientTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The server and its folder are static because
  // gtest makes a new fixture object for each test.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    std::ofstream((*dir_) / "hello.txt") << "hello world";
    std::ofstream big((*dir_) / "big.bin", std::ios::binary);
    big << std::string(1 << 20, 'x');
    // Closing flushes the 1 MiB file to disk before nginx can be asked for it.
    big.close();
    // /slow/ serves the same folder at 200 KiB per second, so big.bin takes about 5 seconds there.
    // /loop points at itself, and /announce is a path allowed for trackers that leads to one that
    // is not.
    nginx_ = new test::NginxServer(dir_->path(), R"(
      location = /ua { default_type text/plain; return 200 "$http_user_agent"; }
      location = /to-ftp { return 302 ftp://127.0.0.1/x; }
      location = /to-hello { return 302 /hello.txt; }
      location = /loop { return 302 /loop; }
      location = /announce { return 302 /admin; }
      location /slow/ { alias )" + dir_->path().string() + R"(/; limit_rate 200k; }
    )");
  }
  static void TearDownTestSuite() {
    // The server goes first, because it serves files from the folder deleted next.
    delete nginx_;
    delete dir_;
  }
  // Sessions left by an earlier test would spoil the counts below.
  void SetUp() override { ProxiedHTTPClient::invalidatePooledSessions(); }
  static std::string url(const std::string& path) { return nginx_->baseURL() + path; }

  static test::TempDir* dir_;
  static test::NginxServer* nginx_;
};
test::TempDir* ProxiedHTTPClientTest::dir_ = nullptr;
test::NginxServer* ProxiedHTTPClientTest::nginx_ = nullptr;

TEST_F(ProxiedHTTPClientTest, RefusesEverySchemeButHttpAndHttpsWithoutTouchingThePool) {
  for (std::string bad : {"ftp://127.0.0.1/x", "udp://127.0.0.1:80/announce", "file:///etc/passwd", "", "no scheme"}) {
    EXPECT_EQ(test::trackerErrorDetail([&] { get(bad); }), "Only http:// and https:// URLs are allowed") << bad;
  }
  // The refusal comes before a session is taken, so the pool stays empty.
  EXPECT_EQ(ProxiedHTTPClient::activePooledSessionCount(), 0u);

  auto upper = url("/hello.txt");
  // Upper case in the scheme is legal in a URL and must not be refused.
  upper.replace(0, 4, "HTTP");
  auto response = get(upper);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(bodyText(response.body), "hello world");
  EXPECT_EQ(ProxiedHTTPClient::activePooledSessionCount(), 1u);
}

TEST_F(ProxiedHTTPClientTest, DefaultUserAgentUnlessTheCallerSetOne) {
  EXPECT_EQ(bodyText(get(url("/ua")).body), "ZarnTorrent/1.0");
  // Header names ignore case, so the lower-case name has to replace the default and not be sent
  // beside it.
  auto own = runAwaitable(ProxiedHTTPClient::data(url("/ua"), std::nullopt, 5, {{"user-agent", "Mine/2"}}));
  EXPECT_EQ(bodyText(own.body), "Mine/2");
}

TEST_F(ProxiedHTTPClientTest, RedirectsAreFollowedOnlyToHttpAndHttps) {
  auto followed = get(url("/to-hello"));
  EXPECT_EQ(followed.statusCode, 200);
  EXPECT_EQ(bodyText(followed.body), "hello world");
  // The response reports the URL that gave the final answer, not the one asked for.
  EXPECT_EQ(followed.url, url("/hello.txt"));
  // A caller that wants only 2xx bodies still gets the redirect's target.
  HTTPRequest successOnly;
  successOnly.url = url("/to-hello");
  // This predicate says no to 302. It must be applied to the final answer, or the redirect itself
  // would end the request without a body.
  successOnly.wantsBody = [](long status) { return isSuccessStatus(status); };
  followed = runAwaitable(ProxiedHTTPClient::data(std::move(successOnly), std::nullopt, 5));
  EXPECT_EQ(followed.statusCode, 200);
  EXPECT_EQ(bodyText(followed.body), "hello world");

  EXPECT_EQ(test::trackerErrorDetail([&] { get(url("/to-ftp")); }), "Only http:// and https:// URLs are allowed");
  // An endless loop ends with the last redirect as the answer.
  EXPECT_EQ(get(url("/loop")).statusCode, 302);
}

TEST_F(ProxiedHTTPClientTest, TimeoutBuckets) {
  struct Case {
    double timeout;
    long bucket;
  } cases[] = {{0, 1}, {0.4, 1}, {1.4, 1}, {2.5, 3}, {14.6, 15}, {15.4, 15}, {15.5, 16}, {-3, 1}};
  // The timeout is rounded to the nearest whole second, with halves going up and 1 as the minimum:
  // 14.6 and 15.4 both give 15, 15.5 gives 16, and 0 or -3 gives 1.
  for (auto c : cases) EXPECT_EQ(ProxiedHTTPClient::timeoutBucket(c.timeout), c.bucket) << c.timeout;

  get(url("/hello.txt"), 14.6);
  // The request with 14.6 made a session for bucket 15, which 15.4 shares and 15.5 does not.
  EXPECT_TRUE(ProxiedHTTPClient::hasPooledSession(std::nullopt, 15.4));
  EXPECT_FALSE(ProxiedHTTPClient::hasPooledSession(std::nullopt, 15.5));
  get(url("/hello.txt"), 15.4);
  EXPECT_EQ(ProxiedHTTPClient::activePooledSessionCount(), 1u);
}

TEST_F(ProxiedHTTPClientTest, PoolKeepsEightLeastRecentlyUsedGoesFirst) {
  // Eight different timeouts make eight buckets and so fill the pool. The ninth, below, pushes out
  // the session for 1 second, the one unused for longest.
  for (int t = 1; t <= 8; ++t) get(url("/hello.txt"), t);
  EXPECT_EQ(ProxiedHTTPClient::activePooledSessionCount(), 8u);
  get(url("/hello.txt"), 9);
  EXPECT_EQ(ProxiedHTTPClient::activePooledSessionCount(), 8u);
  EXPECT_FALSE(ProxiedHTTPClient::hasPooledSession(std::nullopt, 1));
  EXPECT_TRUE(ProxiedHTTPClient::hasPooledSession(std::nullopt, 2));

  ProxiedHTTPClient::invalidatePooledSessions();
  EXPECT_EQ(ProxiedHTTPClient::activePooledSessionCount(), 0u);
  for (int t = 1; t <= 8; ++t) get(url("/hello.txt"), t);
  get(url("/hello.txt"), 1);  // the first key is used again
  get(url("/hello.txt"), 9);
  // The repeated use of 1 made 2 the oldest, so this time 2 is dropped. A pool that went by age of
  // creation would have dropped 1.
  EXPECT_TRUE(ProxiedHTTPClient::hasPooledSession(std::nullopt, 1));
  EXPECT_FALSE(ProxiedHTTPClient::hasPooledSession(std::nullopt, 2));

  // Proxies that differ only in their label never share a session.
  ActiveProxyConfig a("p", "A", ProxyProtocolKind::socks5, "127.0.0.1", 9, std::nullopt, std::nullopt, true, true, false);
  ActiveProxyConfig b("p", "B", ProxyProtocolKind::socks5, "127.0.0.1", 9, std::nullopt, std::nullopt, true, true, false);
  ProxiedHTTPClient::invalidatePooledSessions();
  EXPECT_ANY_THROW(get(url("/hello.txt"), 3, a));  // nothing listens on port 9
  // The session stays in the pool although its request failed.
  EXPECT_TRUE(ProxiedHTTPClient::hasPooledSession(a, 3));
  EXPECT_FALSE(ProxiedHTTPClient::hasPooledSession(b, 3));
  EXPECT_FALSE(ProxiedHTTPClient::hasPooledSession(std::nullopt, 3));
}

TEST_F(ProxiedHTTPClientTest, ARequestInFlightSurvivesClearingThePool) {
  asio::io_context io;
  // The request runs on its own thread so that this one can clear the pool in the middle of it.
  // After 300 ms a download of about 5 seconds is still under way, and the 10 second timeout
  // leaves room to finish.
  auto future = asio::co_spawn(io, ProxiedHTTPClient::data(url("/slow/big.bin"), std::nullopt, 10, {}), asio::use_future);
  std::thread runner([&] { io.run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ProxiedHTTPClient::invalidatePooledSessions();
  auto response = future.get();
  runner.join();
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body.size(), 1u << 20);
}

TEST_F(ProxiedHTTPClientTest, BodyCapsApplyWhileStreaming) {
  HTTPRequest capped;
  capped.url = url("/big.bin");
  // The limit alone makes a longer body an error. With cutAtBodyLimit also set, the same request
  // succeeds with the first 4096 bytes, and bodyCut tells the caller that more was left out.
  capped.maxBodyBytes = 4096;
  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(ProxiedHTTPClient::data(capped, std::nullopt, 5)); }),
            "Response body exceeds 4096 bytes");

  capped.cutAtBodyLimit = true;
  auto cut = runAwaitable(ProxiedHTTPClient::data(capped, std::nullopt, 5));
  EXPECT_TRUE(cut.bodyCut);
  EXPECT_EQ(cut.body.size(), 4096u);

  HTTPRequest headOnly;
  headOnly.url = url("/big.bin");
  // The server answers 200, so the body is declined. That is no error: the status arrives, the
  // body stays empty and bodyCut is set.
  headOnly.wantsBody = [](long status) { return status == 206; };
  auto stopped = runAwaitable(ProxiedHTTPClient::data(headOnly, std::nullopt, 5));
  EXPECT_EQ(stopped.statusCode, 200);
  EXPECT_TRUE(stopped.body.empty());
  EXPECT_TRUE(stopped.bodyCut);
}

TEST_F(ProxiedHTTPClientTest, UntrustedURLsCannotReachLocalServicesFreely) {
  ProxiedHTTPRequest tracker;
  tracker.untrustedRole = UntrustedURLRole::tracker;
  tracker.url = url("/hello.txt");
  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(ProxiedHTTPClient::data(tracker, std::nullopt, 5)); }),
            "Tracker on a local address must use an /announce path: " + tracker.url);
  // A short IPv4 form is not an address literal to the guard, but the connection is still checked.
  tracker.url = "http://127.1:" + std::to_string(nginx_->port()) + "/hello.txt";
  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(ProxiedHTTPClient::data(tracker, std::nullopt, 5)); }),
            "Tracker on a local address must use an /announce path: " + tracker.url);
  // An allowed path may not redirect somewhere the rule refuses.
  tracker.url = url("/announce");
  // The message names the target of the redirect, /admin, which shows that each hop is vetted and
  // not just the first URL.
  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(ProxiedHTTPClient::data(tracker, std::nullopt, 5)); }),
            "Tracker on a local address must use an /announce path: " + url("/admin"));

  ProxiedHTTPRequest seed;
  seed.untrustedRole = UntrustedURLRole::webSeed;
  // The query alone breaks the web seed rule; the same file without it is served below.
  seed.url = url("/hello.txt?x=1");
  EXPECT_EQ(test::trackerErrorDetail([&] { runAwaitable(ProxiedHTTPClient::data(seed, std::nullopt, 5)); }),
            "Web seed on a local address may not carry a query: " + seed.url);
  seed.url = url("/hello.txt");
  EXPECT_EQ(runAwaitable(ProxiedHTTPClient::data(seed, std::nullopt, 5)).statusCode, 200);
}

TEST_F(ProxiedHTTPClientTest, GoesThroughSocksAndHttpProxies) {
  test::SocksServer socks("alice", "s3cret-socks");
  test::TinyproxyServer tiny("bob", "s3cret-http");
  // The password is a parameter so that the same proxy can be tried with the right and the wrong
  // one. The user name stays correct in both cases.
  auto viaSocks = [&](std::optional<std::string> pass) {
    return ActiveProxyConfig("p", "socks", ProxyProtocolKind::socks5, "127.0.0.1", socks.port(), "alice", pass, true,
                             true, false);
  };
  auto viaHTTP = [&](std::optional<std::string> pass) {
    return ActiveProxyConfig("p", "http", ProxyProtocolKind::httpConnect, "127.0.0.1", tiny.port(), "bob", pass, true,
                             true, false);
  };
  EXPECT_EQ(bodyText(get(url("/hello.txt"), 5, viaSocks("s3cret-socks")).body), "hello world");
  EXPECT_EQ(bodyText(get(url("/hello.txt"), 5, viaHTTP("s3cret-http")).body), "hello world");

  // Refused credentials: the SOCKS proxy ends the exchange, the HTTP proxy answers with its status
  // (tinyproxy says 401 to a forwarded request), which is the caller's to judge.
  auto socksFailure = test::trackerErrorDetail([&] { get(url("/hello.txt"), 5, viaSocks("wrong-socks-pw")); });
  EXPECT_FALSE(socksFailure.empty());
  // The error text may end up in front of a user or in a log, so it must not repeat the password.
  EXPECT_EQ(socksFailure.find("wrong-socks-pw"), std::string::npos);
  auto refused = get(url("/hello.txt"), 5, viaHTTP("wrong-http-pw")).statusCode;
  EXPECT_TRUE(refused == 401 || refused == 407) << refused;
}

}  // namespace
}  // namespace zarn
