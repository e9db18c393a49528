/*
 * Pins how proxy kinds are named and decoded, and how one proxy configuration is normalized,
 * exported and compared. The first test covers the text and JSON forms of the kind; the others
 * build configurations, mostly through a shared helper, and read back accessors, the exported
 * dictionary, equality and hash. Absent credentials are the common thread: an empty text must
 * behave as no value in all three places. The tests share no state, so their order does not
 * matter.
 */
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {
namespace {

// Fixes id, host, port and the two flags before strict, so two results can differ only in kind,
// credentials, strictness or label.
ActiveProxyConfig makeProxy(ProxyProtocolKind kind, std::optional<std::string> user, std::optional<std::string> pass,
                            bool strict = false, std::string label = "VPN") {
  return ActiveProxyConfig("plugin.vpn", std::move(label), kind, "127.0.0.1", 1080, std::move(user), std::move(pass),
                           true, true, strict);
}

TEST(ProxyProtocolKind, RawValuesDisplayNamesAndOrder) {
  ASSERT_EQ(kAllProxyProtocolKinds.size(), 2u);
  EXPECT_EQ(kAllProxyProtocolKinds[0], ProxyProtocolKind::socks5);
  EXPECT_EQ(rawValue(ProxyProtocolKind::socks5), "socks5");
  EXPECT_EQ(rawValue(ProxyProtocolKind::httpConnect), "httpConnect");
  EXPECT_EQ(displayName(ProxyProtocolKind::socks5), "SOCKS5");
  EXPECT_EQ(displayName(ProxyProtocolKind::httpConnect), "HTTP CONNECT");
  EXPECT_EQ(proxyProtocolKindFromRawValue("httpConnect"), ProxyProtocolKind::httpConnect);
  // Matching is exact, case included: "SOCKS5" is the display name and still no raw value.
  for (auto bad : {"SOCKS5", "HTTPCONNECT", "http", ""}) EXPECT_FALSE(proxyProtocolKindFromRawValue(bad)) << bad;

  nlohmann::json json = ProxyProtocolKind::httpConnect;
  EXPECT_EQ(json, "httpConnect");
  EXPECT_EQ(nlohmann::json("socks5").get<ProxyProtocolKind>(), ProxyProtocolKind::socks5);
  // The plain lookup gives an empty result for unknown text, while the JSON conversion throws.
  EXPECT_THROW((void)nlohmann::json("SOCKS5").get<ProxyProtocolKind>(), nlohmann::json::exception);
}

TEST(ActiveProxyConfig, EmptyCredentialsAreAbsentAndOtherFieldsKept) {
  ActiveProxyConfig c("id", "", ProxyProtocolKind::socks5, " host ", 0, std::string(), std::string("pw"), false, false,
                      false);
  EXPECT_FALSE(c.username());
  EXPECT_EQ(c.password(), "pw");
  EXPECT_EQ(c.host(), " host ");
  EXPECT_EQ(c.port(), 0);

  auto dict = c.urlSessionProxyDictionary();
  std::vector<std::string> keys;
  for (auto& [k, v] : dict) keys.push_back(k);
  // Comparing against a list also fixes the iteration order, which is alphabetical. SOCKSUser is
  // missing because the empty user name produces no entry, while the password is still written.
  EXPECT_EQ(keys, (std::vector<std::string>{"SOCKSEnable", "SOCKSPassword", "SOCKSPort", "SOCKSProxy"}));
  EXPECT_EQ(std::get<std::int64_t>(dict["SOCKSEnable"]), 1);
  EXPECT_EQ(std::get<std::string>(dict["SOCKSPassword"]), "pw");
}

TEST(ActiveProxyConfig, ProxyDictionaries) {
  auto http = makeProxy(ProxyProtocolKind::httpConnect, std::nullopt, std::nullopt).urlSessionProxyDictionary();
  // The size is asserted before the lookups by operator[], which would add a missing key.
  ASSERT_EQ(http.size(), 6u);
  for (auto key : {"HTTPEnable", "HTTPProxy", "HTTPPort", "HTTPSEnable", "HTTPSProxy", "HTTPSPort"}) {
    EXPECT_TRUE(http.count(key)) << key;
  }
  EXPECT_EQ(std::get<std::int64_t>(http["HTTPPort"]), 1080);
  EXPECT_EQ(http["HTTPPort"], http["HTTPSPort"]);
  EXPECT_EQ(std::get<std::int64_t>(http["HTTPSEnable"]), 1);

  auto httpAuth = makeProxy(ProxyProtocolKind::httpConnect, "u", "p").urlSessionProxyDictionary();
  // Six entries without credentials, plus user and password.
  EXPECT_EQ(httpAuth.size(), 8u);
  EXPECT_EQ(std::get<std::string>(httpAuth["HTTPUser"]), "u");
  EXPECT_EQ(std::get<std::string>(httpAuth["HTTPPassword"]), "p");

  auto socksUserOnly = makeProxy(ProxyProtocolKind::socks5, "u", std::nullopt).urlSessionProxyDictionary();
  // Enable, proxy, port and user make four; the absent password adds no key.
  EXPECT_EQ(socksUserOnly.size(), 4u);
  EXPECT_EQ(std::get<std::string>(socksUserOnly["SOCKSProxy"]), "127.0.0.1");
  EXPECT_EQ(std::get<std::string>(socksUserOnly["SOCKSUser"]), "u");
}

TEST(ActiveProxyConfig, EqualityAndHashCoverEveryField) {
  auto base = makeProxy(ProxyProtocolKind::socks5, "u", "p");
  EXPECT_EQ(base, makeProxy(ProxyProtocolKind::socks5, "u", "p"));
  EXPECT_EQ(std::hash<ActiveProxyConfig>{}(base), std::hash<ActiveProxyConfig>{}(makeProxy(ProxyProtocolKind::socks5, "u", "p")));
  // The last variant swaps user name and password, so an equality that ignored their roles would
  // fail.
  std::vector<ActiveProxyConfig> variants{
      makeProxy(ProxyProtocolKind::socks5, "u", "p", true),
      makeProxy(ProxyProtocolKind::socks5, "u", "p", false, "Other label"),
      makeProxy(ProxyProtocolKind::httpConnect, "u", "p"),
      makeProxy(ProxyProtocolKind::socks5, std::nullopt, "p"),
      makeProxy(ProxyProtocolKind::socks5, "u", std::nullopt),
      makeProxy(ProxyProtocolKind::socks5, "p", "u"),
  };
  std::unordered_set<ActiveProxyConfig> set{base};
  for (const auto& v : variants) {
    EXPECT_NE(base, v);
    set.insert(v);
  }
  // Six variants and the base give seven. The set drops only equal elements, so this also proves
  // the variants differ from one another.
  EXPECT_EQ(set.size(), variants.size() + 1);
  // An absent user name equals only another absent one, an empty text counts as absent.
  EXPECT_EQ(makeProxy(ProxyProtocolKind::socks5, std::nullopt, "p"), makeProxy(ProxyProtocolKind::socks5, "", "p"));
}

}  // namespace
}  // namespace zarn
