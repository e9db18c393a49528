/*
 * Compares the built-in plugin table with handwritten copies of its rows and settings fields, so a
 * changed id, default, permission or position shows up as a failed check. One test walks the rows,
 * another flattens the fields of all rows into one list, a third checks that default values suit
 * their field kinds, and the last covers lookup by id. The tests only read the table, through
 * allSpecs() and find(), so their order does not matter. Entries are matched by index: a new row
 * or field needs its expected entry at the same position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ZarnTorrentCore/Plugins/BuiltInPluginCatalog.h"

namespace zarn {
namespace {

using Category = TorrentPluginCategory;
using Kind = PluginFieldKind;

// One expected row, filled by position, so the members must keep the order used in the list below.
// Version and author are not included because they are the same for all rows and are compared with
// constants.
struct RowCase {
  const char* id;
  const char* name;
  Category category;
  const char* kindLabel;
  const char* symbolName;
  bool defaultEnabled;
  // Compared as a list, so order counts: {proxy, network} does not equal {network, proxy}.
  std::vector<PluginPermission> permissions;
};

TEST(BuiltInPluginCatalog, RowsInTableOrder) {
  using enum PluginPermission;
  const std::vector<RowCase> expected = {
      {"vpn-shield", "VPN Shield & Auto-Tunnel", Category::vpn, "VPN Shield", "lock.shield.fill", false, {network}},
      {"socks5-http-proxy", "SOCKS5 & HTTP Proxy Tunnel", Category::proxy, "Proxy Tunnel",
       "network.badge.shield.half.filled", false, {proxy, network, keychain}},
      {"tor-privacy-proxy", "Tor Onion Privacy Proxy", Category::proxy, "Tor Proxy", "eye.slash.circle.fill", false,
       {proxy, network}},
      {"search-archive-movies", "Archive.org \u2014 Movies & Cinema", Category::search, "Open Search",
       "film.stack.fill", true, {network}},
      {"search-archive-audio", "Archive.org \u2014 Live Concerts & Audio", Category::search, "Open Search",
       "music.note.list", true, {network}},
      {"search-archive-software", "Archive.org \u2014 Open Software & Retro ISOs", Category::search, "Open Search",
       "app.badge.fill", true, {network}},
      {"search-archive-texts", "Archive.org \u2014 Books, Manuals & Papers", Category::search, "Open Search",
       "books.vertical.fill", false, {network}},
      {"search-kiwix-library", "Kiwix Offline Knowledge (Wikipedia / TED / DevDocs)", Category::search, "OPDS Search",
       "globe.desk.fill", true, {network}},
      {"search-distrowatch", "DistroWatch Linux & BSD Torrents", Category::search, "RSS Search", "opticaldisc.fill",
       true, {network}},
      {"search-academic-torrents", "Academic Torrents (AI / ML & Science Datasets)", Category::search,
       "Dataset Search", "atom", true, {network}},
      {"search-official-linux-mirrors", "Official Ubuntu & Debian ISO Mirrors", Category::search, "Mirror Search",
       "server.rack", true, {network}},
      {"search-prowlarr", "Prowlarr All-Indexers Aggregator", Category::search, "Prowlarr API",
       "sparkles.rectangle.stack.fill", false, {network, keychain}},
      {"search-jackett", "Jackett All-Indexers Unified Search", Category::search, "Jackett All",
       "magnifyingglass.circle.fill", false, {network, keychain}},
      {"search-bitmagnet", "Bitmagnet Self-Hosted DHT Search", Category::search, "DHT Crawler",
       "point.3.connected.trianglepath.dotted", false, {network}},
      {"torznab-indexer", "Custom Torznab / Newznab Indexer", Category::search, "Torznab",
       "dot.radiowaves.left.and.right", false, {network, keychain}},
      {"auto-unarchive", "Auto-Unarchive Completed Torrents", Category::automation, "Automation", "archivebox.fill",
       false, {events}},
      {"webhook-notifier", "Webhook Notifier (Discord / Slack / JSON)", Category::automation, "Webhook",
       "bell.badge.fill", false, {network, events, keychain}},
  };
  const auto& table = BuiltInPluginCatalog::allSpecs();
  // Fatal on purpose of indexing: the loop uses one index for both lists, and a shorter expected
  // list would be read past its end.
  ASSERT_EQ(table.size(), expected.size());
  std::set<std::string> ids;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Adds the expected id to failure messages, which would otherwise not say which row went
    // wrong.
    SCOPED_TRACE(expected[i].id);
    const auto& row = table[i];
    EXPECT_EQ(row.id, expected[i].id);
    EXPECT_EQ(row.name, expected[i].name);
    EXPECT_EQ(row.version, "1.0.0");
    EXPECT_EQ(row.author, "Halvorn");
    EXPECT_EQ(row.category, expected[i].category);
    EXPECT_EQ(row.kindLabel, expected[i].kindLabel);
    EXPECT_EQ(row.symbolName, expected[i].symbolName);
    EXPECT_EQ(row.defaultEnabled, expected[i].defaultEnabled);
    EXPECT_EQ(row.permissions, expected[i].permissions);
    // For all rows the two descriptions need only be filled in and differ from each other; the
    // exact English text is compared for the first and last row after the loop.
    EXPECT_FALSE(row.descriptionEN.empty());
    EXPECT_FALSE(row.descriptionTR.empty());
    EXPECT_NE(row.descriptionEN, row.descriptionTR);
    // No built-in row may use the tracker category or ask for the execute or trackers permission.
    // This is checked apart from the expected list, so editing that list to match a new row does
    // not lift the rule.
    EXPECT_NE(row.category, Category::tracker);
    for (auto permission : row.permissions) {
      EXPECT_NE(permission, PluginPermission::execute);
      EXPECT_NE(permission, PluginPermission::trackers);
    }
    ids.insert(row.id);
  }
  // A set drops duplicates, so 17 entries from 17 rows mean that no id is used twice.
  EXPECT_EQ(ids.size(), 17u);
  EXPECT_EQ(table[0].descriptionEN,
            "Detects Linux VPN connections (WireGuard, Mullvad, OpenVPN, Tailscale, IPSec), auto-binds the "
            "Kill-Switch tunnel, controls NetworkManager VPNs, and runs public exit IP leak checks.");
  // Index 16 is the last of the 17 rows, the webhook notifier; a row added before it shifts this
  // index.
  EXPECT_EQ(table[16].descriptionEN,
            "Sends real-time Discord Embed, Slack, or custom JSON webhook notifications whenever torrents are added "
            "or finish downloading.");
}

// One expected settings field together with the id of the plugin that owns it. The owner is needed
// because field ids are unique only within a row: "host" and "port" occur under both proxy
// plugins, and "apiKey" under several search plugins.
struct FieldCase {
  const char* row;
  const char* id;
  const char* labelEN;
  Kind kind;
  const char* defaultValue;
  const char* placeholder;
  std::vector<std::string> choices;
};

TEST(BuiltInPluginCatalog, FieldsInDisplayOrder) {
  // Eight bullet characters, the placeholder of most secret fields. The cases store mask.c_str(),
  // a pointer into this string, so it must stay alive and unchanged for as long as `expected` is
  // used.
  const std::string mask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
  const std::vector<FieldCase> expected = {
      {"vpn-shield", "autoBindVPN", "Auto-Bind Active VPN Interface (tun*, wg*)", Kind::toggle, "true", "", {}},
      {"vpn-shield", "interfaceName", "Manual Interface Override (optional)", Kind::text, "auto", "auto", {}},
      {"vpn-shield", "macosServiceName", "Linux VPN Connection Name (for nmcli)", Kind::text, "",
       "WireGuard / Work VPN", {}},
      {"socks5-http-proxy", "protocol", "Proxy Protocol", Kind::choice, "SOCKS5", "", {"SOCKS5", "HTTP CONNECT"}},
      {"socks5-http-proxy", "host", "Proxy Host / IP", Kind::text, "127.0.0.1", "127.0.0.1", {}},
      {"socks5-http-proxy", "port", "Proxy Port", Kind::number, "1080", "1080", {}},
      {"socks5-http-proxy", "username", "Username (optional)", Kind::text, "", "proxyuser", {}},
      {"socks5-http-proxy", "password", "Password (system keyring)", Kind::secret, "", mask.c_str(), {}},
      {"socks5-http-proxy", "routePeers", "Tunnel Peer TCP Connections", Kind::toggle, "true", "", {}},
      {"socks5-http-proxy", "routeTrackers", "Tunnel HTTP/HTTPS Trackers", Kind::toggle, "true", "", {}},
      {"socks5-http-proxy", "strictNoUDP", "Strict Leak Shield (Block Direct UDP / DHT / LSD)", Kind::toggle, "true",
       "", {}},
      {"tor-privacy-proxy", "host", "Tor SOCKS5 Host", Kind::text, "127.0.0.1", "127.0.0.1", {}},
      {"tor-privacy-proxy", "port", "Tor Port (9050 daemon / 9150 browser)", Kind::number, "9050", "9050", {}},
      {"tor-privacy-proxy", "strictNoUDP", "Block Direct UDP / DHT / LSD", Kind::toggle, "true", "", {}},
      {"search-prowlarr", "baseURL", "Prowlarr Base URL", Kind::text, "http://127.0.0.1:9696",
       "http://127.0.0.1:9696", {}},
      {"search-prowlarr", "apiKey", "Prowlarr API Key (system keyring)", Kind::secret, "", mask.c_str(), {}},
      {"search-jackett", "baseURL", "Jackett Base URL", Kind::text, "http://127.0.0.1:9117", "http://127.0.0.1:9117",
       {}},
      {"search-jackett", "apiKey", "Jackett API Key (system keyring)", Kind::secret, "", mask.c_str(), {}},
      {"search-bitmagnet", "baseURL", "Bitmagnet Base URL", Kind::text, "http://127.0.0.1:3333",
       "http://127.0.0.1:3333", {}},
      {"torznab-indexer", "indexerName", "Display Label", Kind::text, "Custom Torznab", "Custom Torznab", {}},
      {"torznab-indexer", "endpointURL", "Torznab Feed URL", Kind::text, "", "http://127.0.0.1:9696/1/api", {}},
      {"torznab-indexer", "apiKey", "API Key (system keyring)", Kind::secret, "", mask.c_str(), {}},
      {"auto-unarchive", "deleteAfterExtract", "Delete archive file after successful extraction", Kind::toggle,
       "false", "", {}},
      {"webhook-notifier", "format", "Payload Format", Kind::choice, "Discord", "", {"Discord", "Slack", "JSON"}},
      {"webhook-notifier", "webhookURL", "Webhook URL (system keyring)", Kind::secret, "",
       "https://discord.com/api/webhooks/\u2026", {}},
      {"webhook-notifier", "bearerToken", "Optional Bearer Token (system keyring)", Kind::secret, "", mask.c_str(),
       {}},
      {"webhook-notifier", "onCompleted", "Notify on Download Complete", Kind::toggle, "true", "", {}},
      {"webhook-notifier", "onAdded", "Notify on Torrent Added", Kind::toggle, "false", "", {}},
  };
  // Flattens the table into (row id, field) pairs in table order, then field order. Rows without
  // settings, such as the Archive.org searches, add nothing, so a field that appears there by
  // mistake changes the total count.
  std::vector<std::pair<std::string, PluginConfigField>> actual;
  for (const auto& row : BuiltInPluginCatalog::allSpecs())
    for (const auto& field : row.fields) actual.emplace_back(row.id, field);
  // Stops here on a different count, since the loop indexes both lists with the same i.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(std::string(expected[i].row) + "/" + expected[i].id);
    const auto& [rowID, field] = actual[i];
    EXPECT_EQ(rowID, expected[i].row);
    EXPECT_EQ(field.id, expected[i].id);
    EXPECT_EQ(field.labelEN, expected[i].labelEN);
    // The second label is only required to be present. It may equal the English one, as the
    // webhook URL field shows below.
    EXPECT_FALSE(field.labelTR.empty());
    EXPECT_EQ(field.kind, expected[i].kind);
    EXPECT_EQ(field.defaultValue, expected[i].defaultValue);
    EXPECT_EQ(field.placeholder, expected[i].placeholder);
    EXPECT_EQ(field.choices, expected[i].choices);
  }
  auto webhook = BuiltInPluginCatalog::find("webhook-notifier");
  ASSERT_TRUE(webhook);
  // Field 1 is "webhookURL", after "format" at index 0; its label is the same in both languages.
  EXPECT_EQ(webhook->fields[1].labelTR, webhook->fields[1].labelEN);
}

// Checks rules instead of listed values, so a newly added field is covered without an entry here.
TEST(BuiltInPluginCatalog, DefaultsFitTheirKinds) {
  for (const auto& row : BuiltInPluginCatalog::allSpecs()) {
    for (const auto& field : row.fields) {
      SCOPED_TRACE(row.id + "/" + field.id);
      switch (field.kind) {
        case Kind::toggle:
          // Only these two lower-case spellings count; "True", "1" or an empty default would fail.
          EXPECT_TRUE(field.defaultValue == "true" || field.defaultValue == "false");
          break;
        case Kind::number:
          // Needed next to the digit check, because all_of() is true for an empty string. The
          // digits-only rule also refuses signs, spaces and decimal points.
          EXPECT_FALSE(field.defaultValue.empty());
          EXPECT_TRUE(std::all_of(field.defaultValue.begin(), field.defaultValue.end(),
                                  [](char c) { return c >= '0' && c <= '9'; }));
          break;
        case Kind::choice:
          // The default must be spelled exactly like one of the choices. A choice field with no
          // choices fails too, as find() then returns end().
          EXPECT_NE(std::find(field.choices.begin(), field.choices.end(), field.defaultValue), field.choices.end());
          break;
        // Text and secret fields end up here; a list of choices would have no meaning for them.
        default:
          EXPECT_TRUE(field.choices.empty());
      }
    }
  }
}

TEST(BuiltInPluginCatalog, LookupIsExact) {
  auto found = BuiltInPluginCatalog::find("vpn-shield");
  // Fatal, because the next line dereferences the result, which is empty when nothing was found.
  ASSERT_TRUE(found);
  // Compares the whole entry with the first row of the table, not just its id.
  EXPECT_EQ(*found, BuiltInPluginCatalog::allSpecs().front());
  // Lookup neither folds case nor trims blanks: a different case, a trailing space, an empty id
  // and an id that is not in the table must all give an empty result.
  for (const char* id : {"VPN-Shield", "vpn-shield ", "", "community-python-search"}) {
    EXPECT_FALSE(BuiltInPluginCatalog::find(id)) << id;
  }
  auto last = BuiltInPluginCatalog::find("webhook-notifier");
  ASSERT_TRUE(last);
  // The five are format, webhookURL, bearerToken, onCompleted and onAdded, so the entry found
  // comes with its fields.
  EXPECT_EQ(last->fields.size(), 5u);
}

}  // namespace
}  // namespace zarn
