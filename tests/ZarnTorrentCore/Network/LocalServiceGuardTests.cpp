/*
 * Checks which hosts count as local, which URLs from untrusted sources may point at them, and how
 * a URL splits into its parts. The role decides the rule: a local host must meet the rule of a
 * tracker or of a web seed, while the public hosts here pass with paths and queries that a local
 * one could not have.
 */
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"

#include <gtest/gtest.h>

#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {
namespace {

TEST(LocalServiceGuard, LocalAddressesAndHosts) {
  struct Case {
    const char* host;
    bool local;
  } cases[] = {
      {"127.0.0.1", true},    {"127.9.9.9", true},       {"10.1.2.3", true},     {"172.16.0.1", true},
      {"172.31.255.255", true}, {"172.32.0.1", false},   {"192.168.1.1", true},  {"169.254.1.1", true},
      {"0.0.0.0", true},      {"8.8.8.8", false},        {"::1", true},          {"[::1]", true},
      {"::", true},           {"fd00::1", true},         {"fe80::1", true},      {"::ffff:127.0.0.1", true},
      {"2001:db8::1", false}, {"localhost", true},       {"LOCALHOST.", true},   {"api.localhost", true},
      {"example.org", false}, {"100.64.0.1", false},
  };
  for (auto c : cases) EXPECT_EQ(LocalServiceGuard::isLocalHost(c.host), c.local) << c.host;
}

TEST(LocalServiceGuard, RulesPerRole) {
  // On a local host a tracker needs the /announce path but may carry a query, whereas a web seed
  // is free in its path but may not carry a query.
  struct Case {
    const char* url;
    UntrustedURLRole role;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:6969/announce", UntrustedURLRole::tracker, true},
      {"http://127.0.0.1:6969/announce?passkey=1", UntrustedURLRole::tracker, true},
      {"udp://[::1]:6969/announce", UntrustedURLRole::tracker, true},
      {"http://127.0.0.1:8080/admin/delete", UntrustedURLRole::tracker, false},
      {"udp://10.0.0.1:53", UntrustedURLRole::tracker, false},
      {"http://tracker.example.org/x.php", UntrustedURLRole::tracker, true},
      {"http://192.168.0.2/files/", UntrustedURLRole::webSeed, true},
      {"http://192.168.0.2/files/?action=reboot", UntrustedURLRole::webSeed, false},
      {"http://example.org/files/?token=1", UntrustedURLRole::webSeed, true},
  };
  for (auto c : cases) {
    if (c.allowed) {
      EXPECT_NO_THROW(LocalServiceGuard::vetURL(c.url, c.role)) << c.url;
    } else {
      EXPECT_THROW(LocalServiceGuard::vetURL(c.url, c.role), TorrentError) << c.url;
    }
  }
}

TEST(URLParts, Parse) {
  auto udp = URLParts::parse("UDP://Tracker.Example:1337/announce?x=1");
  ASSERT_TRUE(udp);
  EXPECT_EQ(udp->scheme, "udp");
  EXPECT_EQ(udp->host, "tracker.example");
  EXPECT_EQ(udp->port, 1337u);
  EXPECT_EQ(udp->path, "/announce");
  EXPECT_EQ(udp->query, "x=1");
  auto v6 = URLParts::parse("udp://[::1]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  // With no port in the URL this tests false, so a caller can tell that it has to use its own
  // default.
  EXPECT_FALSE(v6->port);
  EXPECT_FALSE(URLParts::parse("not a url"));
  EXPECT_FALSE(URLParts::parse("udp://"));
}

}  // namespace
}  // namespace zarn
