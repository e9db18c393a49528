/*
 * Supplies the fixed table of plug-ins that ship with the program, as descriptions and settings
 * with no behaviour attached. buildTable writes the rows through two small helpers, one for a
 * plug-in and one for a setting, which put readable argument lists into the member order of the
 * structs. The first call of allSpecs builds the table and later calls hand out the same one. find
 * searches that table by id and returns a pointer into it, so callers share the rows. Row order is
 * display order, so a new row belongs where it should appear.
 */
#include "ZarnTorrentCore/Plugins/BuiltInPluginCatalog.h"

#include <algorithm>

namespace zarn {

namespace {

using Kind = PluginFieldKind;
using Category = TorrentPluginCategory;
using Permission = PluginPermission;

// Eight bullet characters, used as the hint for key, password and token settings. It is passed as
// the placeholder and never as the default value; swapped, the bullets themselves would become the
// setting's default.
constexpr const char* mask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Arguments can be left out only from the end, so a setting with choices must pass some
// placeholder to reach them. Defaults are text whatever the kind: a toggle gets "true" or "false",
// a port gets "1080".
PluginConfigField field(std::string id, std::string labelEN, std::string labelTR, Kind kind,
                        std::string defaultValue = {}, std::string placeholder = {},
                        std::vector<std::string> choices = {}) {
  // Initialisation goes by position. The struct takes the placeholder before the kind and the
  // default after it, while the arguments bring the default first. Both are strings, so mixing
  // them up here would still compile and would exchange the two in every setting of the table.
  return PluginConfigField{std::move(id),          std::move(labelEN),     std::move(labelTR), std::move(placeholder),
                           kind,                   std::move(defaultValue), std::move(choices)};
}

// Takes the short items first and the long descriptions near the end, so that a row reads well in
// buildTable. Strings and lists come in by value and are moved on. Without the last argument the
// plug-in has no settings.
BuiltInPluginSpec row(std::string id, std::string name, Category category, std::string kindLabel,
                      std::string symbolName, bool defaultEnabled, std::vector<Permission> permissions,
                      std::string descriptionEN, std::string descriptionTR,
                      std::vector<PluginConfigField> fields = {}) {
  // Version and author are filled in here and are the same for every row. Both descriptions go
  // before symbolName and kindLabel, and those two are in the opposite order to the arguments. All
  // four are strings, so a slip compiles and shows only as text in the wrong place.
  return BuiltInPluginSpec{std::move(id),          std::move(name),          "1.0.0",
                           "Halvorn",              category,                 std::move(descriptionEN),
                           std::move(descriptionTR), std::move(symbolName),  std::move(kindLabel),
                           defaultEnabled,         std::move(permissions),   std::move(fields)};
}

// Builds a new vector at each call; allSpecs is the one caller and keeps the result. Permissions
// are written without a prefix, while categories keep theirs, which tells Category::proxy from the
// permission proxy.
std::vector<BuiltInPluginSpec> buildTable() {
  using enum PluginPermission;
  // Rules the rows keep: ids are unique, a plug-in with a secret setting also lists keychain, and
  // a plug-in that starts enabled is a search that needs only network and has no settings.
  // Permission lists are stored as written; nothing here adds a forgotten entry, unlike
  // effectivePermissions for external manifests.
  std::vector<BuiltInPluginSpec> rows;
  // The header repeats this id as kVPNShieldPluginID, and nothing ties the two strings together at
  // compile time. If only one is changed, find(kVPNShieldPluginID) returns null. For the setting
  // macosServiceName go by its label, which asks for an nmcli connection name.
  rows.push_back(row(
      "vpn-shield", "VPN Shield & Auto-Tunnel", Category::vpn, "VPN Shield", "lock.shield.fill", false, {network},
      "Detects Linux VPN connections (WireGuard, Mullvad, OpenVPN, Tailscale, IPSec), auto-binds the Kill-Switch "
      "tunnel, controls NetworkManager VPNs, and runs public exit IP leak checks.",
      "Linux VPN bağlantılarını (WireGuard, Mullvad, OpenVPN, Tailscale, IPSec) algılar, Kill-Switch tünelini "
      "otomatik bağlar, NetworkManager VPN'lerini yönetir ve genel çıkış IP sızıntı testleri yapar.",
      {field("autoBindVPN", "Auto-Bind Active VPN Interface (tun*, wg*)",
             "Etkin VPN Arayüzüne Otomatik Bağlan (tun*, wg*)", Kind::toggle, "true"),
       field("interfaceName", "Manual Interface Override (optional)", "Elle Arayüz Seçimi (isteğe bağlı)", Kind::text,
             "auto", "auto"),
       field("macosServiceName", "Linux VPN Connection Name (for nmcli)", "Linux VPN Bağlantı Adı (nmcli için)",
             Kind::text, "", "WireGuard / Work VPN")}));
  // The id must stay equal to kTunnelPluginID. keychain is listed because of the password setting.
  // In the protocol setting, the argument after "SOCKS5" is the placeholder and has to be there so
  // that the braces land in choices; the default is spelled exactly like the first choice.
  rows.push_back(row(
      "socks5-http-proxy", "SOCKS5 & HTTP Proxy Tunnel", Category::proxy, "Proxy Tunnel",
      "network.badge.shield.half.filled", false, {proxy, network, keychain},
      "Routes BitTorrent peer TCP connections and HTTP/HTTPS tracker announces through an authenticated RFC "
      "1928/1929 SOCKS5 or RFC 9110 HTTP CONNECT proxy with system keyring credentials.",
      "BitTorrent eş TCP bağlantılarını ve HTTP/HTTPS izleyici duyurularını, sistem anahtarlığındaki kimlik "
      "bilgileriyle kimlik doğrulamalı bir RFC 1928/1929 SOCKS5 veya RFC 9110 HTTP CONNECT proxy üzerinden yönlendirir.",
      {field("protocol", "Proxy Protocol", "Proxy Protokolü", Kind::choice, "SOCKS5", "", {"SOCKS5", "HTTP CONNECT"}),
       field("host", "Proxy Host / IP", "Proxy Sunucusu / IP", Kind::text, "127.0.0.1", "127.0.0.1"),
       field("port", "Proxy Port", "Proxy Portu", Kind::number, "1080", "1080"),
       field("username", "Username (optional)", "Kullanıcı Adı (isteğe bağlı)", Kind::text, "", "proxyuser"),
       field("password", "Password (system keyring)", "Parola (sistem anahtarlığı)", Kind::secret, "", mask),
       field("routePeers", "Tunnel Peer TCP Connections", "Eş TCP Bağlantılarını Tünelle", Kind::toggle, "true"),
       field("routeTrackers", "Tunnel HTTP/HTTPS Trackers", "HTTP/HTTPS İzleyicilerini Tünelle", Kind::toggle,
             "true"),
       field("strictNoUDP", "Strict Leak Shield (Block Direct UDP / DHT / LSD)",
             "Sıkı Sızıntı Kalkanı (Doğrudan UDP / DHT / LSD Engelle)", Kind::toggle, "true")}));
  // The id must stay equal to kTorPluginID. No setting is secret, so keychain is not listed. The
  // port starts as 9050 for the daemon, and a user of Tor Browser has to enter 9150. strictNoUDP
  // also occurs in the row above, so a setting id means something only together with its plug-in
  // id.
  rows.push_back(row(
      "tor-privacy-proxy", "Tor Onion Privacy Proxy", Category::proxy, "Tor Proxy", "eye.slash.circle.fill", false,
      {proxy, network},
      "One-click Tor SOCKS5 routing (127.0.0.1:9050 or Tor Browser :9150) with remote DNS resolution and strict "
      "direct UDP/DHT/LSD leak suppression.",
      "Uzak DNS çözümlemesi ve sıkı doğrudan UDP/DHT/LSD sızıntı engellemesiyle tek tıkla Tor SOCKS5 yönlendirmesi "
      "(127.0.0.1:9050 veya Tor Browser :9150).",
      {field("host", "Tor SOCKS5 Host", "Tor SOCKS5 Sunucusu", Kind::text, "127.0.0.1", "127.0.0.1"),
       field("port", "Tor Port (9050 daemon / 9150 browser)", "Tor Portu (9050 servis / 9150 tarayıcı)", Kind::number,
             "9050", "9050"),
       field("strictNoUDP", "Block Direct UDP / DHT / LSD", "Doğrudan UDP / DHT / LSD Engelle", Kind::toggle,
             "true")}));
  // The call stops after the Turkish description, so the settings list is empty. The figure in the
  // descriptions is plain text that no code here updates; change it in both languages together.
  rows.push_back(row(
      "search-archive-movies", "Archive.org \u2014 Movies & Cinema", Category::search, "Open Search",
      "film.stack.fill", true, {network},
      "Searches 100,000+ public-domain movies, documentaries, Blender open films, and classic cinema on Internet "
      "Archive with HTTP WebSeeds.",
      "Internet Archive'daki 100.000+ kamu malı film, belgesel, Blender açık filmi ve klasik sinema eserini HTTP "
      "WebSeed desteğiyle arar."));
  // The Archive.org rows share category, label and permission and are told apart by id. A row
  // copied from here needs a new id, or find stops at the earlier one.
  rows.push_back(row(
      "search-archive-audio", "Archive.org \u2014 Live Concerts & Audio", Category::search, "Open Search",
      "music.note.list", true, {network},
      "Searches lossless FLAC live concerts (Live Music Archive / etree), podcasts, audiobooks, and Creative Commons "
      "music torrents.",
      "Kayıpsız FLAC canlı konserleri (Live Music Archive / etree), podcast'leri, sesli kitapları ve Creative Commons "
      "müzik torrentlerini arar."));
  rows.push_back(row(
      "search-archive-software", "Archive.org \u2014 Open Software & Retro ISOs", Category::search, "Open Search",
      "app.badge.fill", true, {network},
      "Searches 6,300+ open-source software distributions, retro OS preservation archives, and developer toolkits "
      "with BitTorrent downloads.",
      "BitTorrent ile indirilebilen 6.300+ açık kaynak yazılım dağıtımını, retro işletim sistemi arşivlerini ve "
      "geliştirici araç setlerini arar."));
  // The one search row without settings that starts disabled, so an empty settings list does not
  // imply enabled.
  rows.push_back(row(
      "search-archive-texts", "Archive.org \u2014 Books, Manuals & Papers", Category::search, "Open Search",
      "books.vertical.fill", false, {network},
      "Searches open textbooks, technical manuals, historical scans, and public-domain eBook collections on Internet "
      "Archive.",
      "Internet Archive'daki açık ders kitaplarını, teknik kılavuzları, tarihi taramaları ve kamu malı e-kitap "
      "koleksiyonlarını arar."));
  // The label is free text: "OPDS Search" is not among the badges of the external kinds, and a
  // spec holds no ExternalPluginKind. To tell plug-ins apart, use the id or the category.
  rows.push_back(row(
      "search-kiwix-library", "Kiwix Offline Knowledge (Wikipedia / TED / DevDocs)", Category::search, "OPDS Search",
      "globe.desk.fill", true, {network},
      "Live OPDS search across offline Wikipedia, StackExchange, TED Talks, Project Gutenberg, Khan Academy, and "
      "ArchWiki .zim.torrent libraries.",
      "Çevrimdışı Wikipedia, StackExchange, TED Talks, Project Gutenberg, Khan Academy ve ArchWiki .zim.torrent "
      "kütüphanelerinde canlı OPDS araması."));
  rows.push_back(row(
      "search-distrowatch", "DistroWatch Linux & BSD Torrents", Category::search, "RSS Search", "opticaldisc.fill",
      true, {network},
      "Live-cached RSS search across the newest verified Linux & BSD distribution release torrents (Rocky, Armbian, "
      "Mint, Alpine, Kali, etc.).",
      "En yeni doğrulanmış Linux ve BSD dağıtım sürümü torrentlerinde (Rocky, Armbian, Mint, Alpine, Kali vb.) "
      "önbellekli canlı RSS araması."));
  rows.push_back(row(
      "search-academic-torrents", "Academic Torrents (AI / ML & Science Datasets)", Category::search,
      "Dataset Search", "atom", true, {network},
      "Fast cached search across thousands of scientific, AI/ML, genomics, Smithsonian, and university research "
      "datasets with instant magnet links.",
      "Binlerce bilimsel, yapay zekâ/makine öğrenmesi, genomik, Smithsonian ve üniversite araştırma veri setinde "
      "anında magnet bağlantılı hızlı önbellekli arama."));
  // The hosts and architectures are named in the description only. If the sources searched change,
  // both texts have to be edited by hand.
  rows.push_back(row(
      "search-official-linux-mirrors", "Official Ubuntu & Debian ISO Mirrors", Category::search, "Mirror Search",
      "server.rack", true, {network},
      "Live-scrapes the official releases.ubuntu.com and cdimage.debian.org image directories (ARM64 + AMD64) so you "
      "always find the exact latest ISO torrents.",
      "Resmî releases.ubuntu.com ve cdimage.debian.org kalıp dizinlerini (ARM64 + AMD64) canlı tarar; böylece her "
      "zaman en güncel ISO torrentlerini bulursunuz."));
  // The secret apiKey is why keychain joins network here. baseURL passes the same local address
  // twice, first as the starting value and then as the hint; change both together.
  rows.push_back(row(
      "search-prowlarr", "Prowlarr All-Indexers Aggregator", Category::search, "Prowlarr API",
      "sparkles.rectangle.stack.fill", false, {network, keychain},
      "Queries ALL indexers configured in your self-hosted Prowlarr instance at once via its native /api/v1/search "
      "JSON API with system keyring X-Api-Key.",
      "Kendi barındırdığınız Prowlarr sunucusunda yapılandırılmış TÜM dizinleyicileri, sistem anahtarlığındaki "
      "X-Api-Key ile yerel /api/v1/search JSON API'si üzerinden aynı anda sorgular.",
      {field("baseURL", "Prowlarr Base URL", "Prowlarr Temel Adresi", Kind::text, "http://127.0.0.1:9696",
             "http://127.0.0.1:9696"),
       field("apiKey", "Prowlarr API Key (system keyring)", "Prowlarr API Anahtarı (sistem anahtarlığı)", Kind::secret,
             "", mask)}));
  // Uses the same setting ids as the row above but another port. The default address ends at the
  // port and does not include the path named in the description.
  rows.push_back(row(
      "search-jackett", "Jackett All-Indexers Unified Search", Category::search, "Jackett All",
      "magnifyingglass.circle.fill", false, {network, keychain},
      "Connects to Jackett's unified /api/v2.0/indexers/all/results/torznab endpoint to search all your configured "
      "Jackett indexers in parallel.",
      "Yapılandırdığınız tüm Jackett dizinleyicilerinde paralel arama yapmak için Jackett'in birleşik "
      "/api/v2.0/indexers/all/results/torznab uç noktasına bağlanır.",
      {field("baseURL", "Jackett Base URL", "Jackett Temel Adresi", Kind::text, "http://127.0.0.1:9117",
             "http://127.0.0.1:9117"),
       field("apiKey", "Jackett API Key (system keyring)", "Jackett API Anahtarı (sistem anahtarlığı)", Kind::secret,
             "", mask)}));
  // Has an address but no key, so network is enough. Adding a secret setting would mean adding
  // keychain to the list by hand.
  rows.push_back(row(
      "search-bitmagnet", "Bitmagnet Self-Hosted DHT Search", Category::search, "DHT Crawler",
      "point.3.connected.trianglepath.dotted", false, {network},
      "Connects to your local or LAN Bitmagnet open-source DHT crawler (/torznab) for private, decentralized torrent "
      "discovery with zero external dependencies.",
      "Dış bağımlılık olmadan özel ve merkeziyetsiz torrent keşfi için yerel ağınızdaki açık kaynaklı Bitmagnet DHT "
      "tarayıcısına (/torznab) bağlanır.",
      {field("baseURL", "Bitmagnet Base URL", "Bitmagnet Temel Adresi", Kind::text, "http://127.0.0.1:3333",
             "http://127.0.0.1:3333")}));
  // The address in endpointURL stands in the placeholder position, so it is only an example of the
  // form, unlike baseURL in the rows above, where it is also the default.
  rows.push_back(row(
      "torznab-indexer", "Custom Torznab / Newznab Indexer", Category::search, "Torznab",
      "dot.radiowaves.left.and.right", false, {network, keychain},
      "Connects any single custom Torznab / Newznab XML indexer feed directly into ZarnTorrent's Discover & Search "
      "view with a system keyring-protected API key.",
      "Herhangi bir özel Torznab / Newznab XML dizinleyici akışını, API anahtarı sistem anahtarlığında korunarak "
      "doğrudan ZarnTorrent'in Keşfet ve Ara görünümüne bağlar.",
      {field("indexerName", "Display Label", "Görünen Ad", Kind::text, "Custom Torznab", "Custom Torznab"),
       field("endpointURL", "Torznab Feed URL", "Torznab Akış Adresi", Kind::text, "",
             "http://127.0.0.1:9696/1/api"),
       field("apiKey", "API Key (system keyring)", "API Anahtarı (sistem anahtarlığı)", Kind::secret, "", mask)}));
  // The one row that does not list network. With the default "false", archives stay on disk after
  // extraction unless the user turns deletion on.
  rows.push_back(row(
      "auto-unarchive", "Auto-Unarchive Completed Torrents", Category::automation, "Automation", "archivebox.fill",
      false, {events},
      "Automatically extracts .zip, .tar.gz, .tgz, .7z, and .rar archives as soon as a torrent finishes SHA-1 "
      "verification.",
      "Bir torrent SHA-1 doğrulamasını bitirir bitirmez .zip, .tar.gz, .tgz, .7z ve .rar arşivlerini otomatik olarak "
      "açar.",
      {field("deleteAfterExtract", "Delete archive file after successful extraction",
             "Başarılı açma işleminden sonra arşiv dosyasını sil", Kind::toggle, "false")}));
  // The webhook address is itself a secret setting, so it falls under keychain like the token, but
  // its hint shows the form of the address instead of the bullets. Completion notices start on and
  // added notices start off.
  rows.push_back(row(
      "webhook-notifier", "Webhook Notifier (Discord / Slack / JSON)", Category::automation, "Webhook",
      "bell.badge.fill", false, {network, events, keychain},
      "Sends real-time Discord Embed, Slack, or custom JSON webhook notifications whenever torrents are added or "
      "finish downloading.",
      "Torrentler eklendiğinde veya indirmeleri bittiğinde anlık Discord Embed, Slack ya da özel JSON webhook "
      "bildirimleri gönderir.",
      {field("format", "Payload Format", "Yük Biçimi", Kind::choice, "Discord", "", {"Discord", "Slack", "JSON"}),
       // The Turkish label is the English text on purpose.
       field("webhookURL", "Webhook URL (system keyring)", "Webhook URL (system keyring)", Kind::secret, "",
             "https://discord.com/api/webhooks/\u2026"),
       field("bearerToken", "Optional Bearer Token (system keyring)",
             "İsteğe Bağlı Bearer Belirteci (sistem anahtarlığı)", Kind::secret, "", mask),
       field("onCompleted", "Notify on Download Complete", "İndirme Tamamlanınca Bildir", Kind::toggle, "true"),
       field("onAdded", "Notify on Torrent Added", "Torrent Eklenince Bildir", Kind::toggle, "false")}));
  return rows;
}

}  // namespace

namespace BuiltInPluginCatalog {

const std::vector<BuiltInPluginSpec>& allSpecs() {
  // Built at the first call, so initialisers of other static objects can use the table too. If
  // several threads arrive at once, the language lets one build it while the others wait. The
  // vector is const and never reallocates, which keeps the pointers from find valid.
  static const std::vector<BuiltInPluginSpec> table = buildTable();
  return table;
}

const BuiltInPluginSpec* find(std::string_view id) {
  const auto& table = allSpecs();
  // A plain scan that compares bytes and makes no string from id: "VPN-Shield" does not match
  // "vpn-shield". Inside the lambda, row is the element and hides the helper of that name.
  auto found = std::find_if(table.begin(), table.end(), [&](const BuiltInPluginSpec& row) { return row.id == id; });
  // The pointer leads into the shared table, so the caller must test it for null and must not
  // delete it.
  return found == table.end() ? nullptr : &*found;
}

}  // namespace BuiltInPluginCatalog

}  // namespace zarn
