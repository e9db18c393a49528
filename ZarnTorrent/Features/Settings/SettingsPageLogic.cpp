/*
 * Translates between a TorrentSettings record and the controls of the settings page, using only
 * plain C++ types. Reading functions turn stored fields into switch states, numbers, list
 * positions or lines of text, while the with… functions take the record by value, edit that copy
 * and return it, so the caller's record stays as it was until the result is saved. The two field
 * overloads map a control to its member for both directions. Pop-up lists work by position, which
 * ties the value arrays to choiceLabels. No state is kept between calls; status lines depend on
 * the telemetry, stats or catalogue record passed in.
 */
#include "ZarnTorrent/Features/Settings/SettingsPageLogic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Common/PageTextTable.h"
#include "ZarnTorrentCore/Search/DiscoverCatalogRecords.h"

namespace zarn::SettingsPageLogic {
namespace {

// Gives the address of the member behind a switch, inside the record passed in, so one table
// serves isOn for reading and withSwitch for writing. The pointer is valid only as long as that
// record lives. There is no default label, which lets a compiler warn when a new enumerator has no
// case.
bool* field(TorrentSettings& s, Switch control) {
  switch (control) {
    case Switch::autoSyncCatalog: return &s.autoSyncDiscoverCatalog;
    case Switch::smartSubfolders: return &s.smartCategorySubfolders;
    case Switch::watchFolderEnabled: return &s.watchFolderEnabled;
    case Switch::deleteWatchedFiles: return &s.deleteWatchedTorrentFiles;
    case Switch::natPMP: return &s.enableNATPMP;
    case Switch::upnp: return &s.enableUPnP;
    case Switch::dht: return &s.enableDHT;
    case Switch::peerExchangeAndLSD: return &s.enablePEX;
    case Switch::autoBoostTrackers: return &s.autoBoostPublicTrackers;
    case Switch::webSeed: return &s.enableWebSeed;
    case Switch::speedSchedule: return &s.speedSchedule.isEnabled;
    case Switch::preventSleep: return &s.preventSystemSleep;
    case Switch::clipboardMagnets: return &s.monitorClipboardForMagnets;
    case Switch::sequentialByDefault: return &s.defaultSequentialDownload;
    case Switch::launcherProgress: return &s.enableDockProgressBadge;
    case Switch::liveTile: return &s.enableZarnNotchLiveTile;
    case Switch::completionNotice: return &s.notifyOnCompletion;
    case Switch::confirmQuit: return &s.confirmQuitWithActiveTransfers;
  }
  // Reached only by a number cast to Switch that matches no enumerator. It keeps the result
  // non-null, since both callers dereference it unchecked, but a write through it would land on
  // PEX; the presenter's setSwitch turns such numbers away before the cast.
  return &s.enablePEX;
}

// The same kind of table for the numeric controls, shared by value and withStepper. The two hours
// sit one level down, in speedSchedule. A member added here must be a std::int64_t, because
// callers read and write through a plain pointer to it.
std::int64_t* field(TorrentSettings& s, Stepper control) {
  switch (control) {
    case Stepper::maxPeers: return &s.maxPeersPerTorrent;
    case Stepper::maxActiveDownloads: return &s.maxActiveDownloads;
    case Stepper::maxActiveSeeds: return &s.maxActiveSeeds;
    case Stepper::scheduleStartHour: return &s.speedSchedule.turtleStartHour;
    case Stepper::scheduleEndHour: return &s.speedSchedule.turtleEndHour;
  }
  return &s.maxPeersPerTorrent;
}

// Stored value for each position of a pop-up list: index 3 here is 128, labelled "128 MB". Adding,
// removing or moving an entry needs the same change in choiceLabels, or a label would store a
// different value from the one it names.
constexpr std::array<std::int64_t, 6> cacheSizes{16, 32, 64, 128, 256, 512};
// Bytes per second in decimal units, so 2'000'000 goes with the label "2 MB/s". The leading 0
// stands for no limit; withChoice turns it into an absent value, and selectedIndex turns absent
// back into 0.
constexpr std::array<std::int64_t, 6> downloadRates{0, 2'000'000, 5'000'000, 10'000'000, 25'000'000, 50'000'000};
constexpr std::array<std::int64_t, 6> uploadRates{0, 250'000, 500'000, 1'000'000, 2'000'000, 5'000'000};
// Zero again means no limit. The other ratios are exact in binary floating point, so a ratio
// stored from this list compares equal when selectedIndex looks for it.
constexpr std::array<double, 5> ratios{0.0, 0.5, 1.0, 2.0, 5.0};

// Searches by exact equality and does not round to the nearest option: 64 in cacheSizes gives 2,
// while 100 gives -1.
template <typename Values, typename T>
int indexOf(const Values& values, const T& stored) {
  const auto found = std::find(values.begin(), values.end(), stored);
  return found == values.end() ? -1 : static_cast<int>(found - values.begin());
}

// Pads to two digits, so 9 becomes "09:00" and 0 becomes "00:00". The cast matches %lld, because
// std::int64_t is plain long on some platforms.
std::string hour(std::int64_t h) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02lld:00", static_cast<long long>(h));
  return buffer;
}

}  // namespace

bool isOn(const TorrentSettings& settings, Switch control) {
  // field needs a mutable record, so the const one is copied first. The pointer leads into this
  // local copy and is read before the copy goes away.
  auto copy = settings;
  return *field(copy, control);
}

TorrentSettings withSwitch(TorrentSettings settings, Switch control, bool on) {
  *field(settings, control) = on;
  // PEX and LSD share one switch, so a write sets both. isOn reads PEX alone: a record with PEX
  // off and LSD on shows the switch off until the next write makes them equal.
  if (control == Switch::peerExchangeAndLSD) settings.enableLSD = on;
  return settings;
}

// Bounds and increment of each stepper, used both for the page and for the clamp in withStepper.
// The minimum of 0 for active downloads and seeds is a real choice, which stepperTitle shows as
// Unlimited, while peers start at 15. Hours end at 23, since midnight is 0.
StepperRange range(Stepper control) {
  switch (control) {
    case Stepper::maxPeers: return {15, 200, 5};
    case Stepper::maxActiveDownloads: return {0, 20, 1};
    case Stepper::maxActiveSeeds: return {0, 25, 1};
    case Stepper::scheduleStartHour:
    case Stepper::scheduleEndHour: return {0, 23, 1};
  }
  return {0, 0, 1};
}

// Returns the stored number as it is, without applying range, so a record holding 500 peers shows
// 500 until withStepper writes a new value.
std::int64_t value(const TorrentSettings& settings, Stepper control) {
  auto copy = settings;
  return *field(copy, control);
}

// With the bounds of range, 203 peers become 200, 12 become 15, and hour 24 becomes 23. The step
// is not enforced here: 17 peers stay 17 although the stepper moves by 5.
TorrentSettings withStepper(TorrentSettings settings, Stepper control, std::int64_t value) {
  const auto bounds = range(control);
  *field(settings, control) = std::clamp(value, bounds.minimum, bounds.maximum);
  return settings;
}

// Builds the label with its current value in both languages and lets zarnText pick one. Zero reads
// as Unlimited for active downloads and seeds; for the hours it is midnight, "00:00".
std::string stepperTitle(const TorrentSettings& settings, Stepper control, ZarnLanguage language) {
  const auto v = value(settings, control);
  const auto number = std::to_string(v);
  switch (control) {
    case Stepper::maxPeers:
      return zarnText("Max Peers per Torrent: " + number, "Torrent Başına Maksimum Eş: " + number, language);
    case Stepper::maxActiveDownloads:
      return v == 0 ? zarnText("Max Active Downloads: Unlimited", "Maks. Aktif İndirme: Sınırsız", language)
                    : zarnText("Max Active Downloads: " + number, "Maks. Aktif İndirme: " + number, language);
    case Stepper::maxActiveSeeds:
      return v == 0 ? zarnText("Max Active Seeds: Unlimited", "Maks. Aktif Paylaşım: Sınırsız", language)
                    : zarnText("Max Active Seeds: " + number, "Maks. Aktif Paylaşım: " + number, language);
    case Stepper::scheduleStartHour:
      return zarnText("Turtle Start: " + hour(v), "Başlangıç: " + hour(v), language);
    case Stepper::scheduleEndHour:
      return zarnText("Full Speed At: " + hour(v), "Tam Hız Saati: " + hour(v), language);
  }
  return number;
}

// Labels in the order of the value arrays above; a position in this list is the index withChoice
// takes. The number of entries must not depend on the language, since the presenter checks an
// index against the English list.
std::vector<std::string> choiceLabels(Choice control, ZarnLanguage language) {
  const auto unlimited = zarnText("Unlimited", "Sınırsız", language);
  switch (control) {
    case Choice::ramCacheSize: return {"16 MB", "32 MB", "64 MB", "128 MB", "256 MB", "512 MB"};
    case Choice::downloadLimit: return {unlimited, "2 MB/s", "5 MB/s", "10 MB/s", "25 MB/s", "50 MB/s"};
    case Choice::uploadLimit: return {unlimited, "250 KB/s", "500 KB/s", "1 MB/s", "2 MB/s", "5 MB/s"};
    case Choice::seedingRatio: return {unlimited, "0.5×", "1.0×", "2.0×", "5.0×"};
  }
  return {};
}

int selectedIndex(const TorrentSettings& settings, Choice control) {
  switch (control) {
    case Choice::ramCacheSize: return indexOf(cacheSizes, settings.ramCacheSizeMB);
    // An absent limit is looked up as 0 and so selects Unlimited at index 0. A stored 5'000'000
    // selects index 2, and 3'000'000 matches nothing.
    case Choice::downloadLimit: return indexOf(downloadRates, settings.globalDownloadLimitBytesPerSec.value_or(0));
    case Choice::uploadLimit: return indexOf(uploadRates, settings.globalUploadLimitBytesPerSec.value_or(0));
    case Choice::seedingRatio: return indexOf(ratios, settings.stopSeedingAtRatio.value_or(0.0));
  }
  return -1;
}

TorrentSettings withChoice(TorrentSettings settings, Choice control, int index) {
  // Turns the table's 0 into an absent limit, so picking Unlimited clears the field instead of
  // storing a zero rate.
  const auto rate = [](std::int64_t v) { return v <= 0 ? std::nullopt : std::optional<std::int64_t>(v); };
  // Checks the index against the very list it will be used on, as the lists differ in length: 5 is
  // the last cache size but already past the end of the five ratios.
  const auto in = [index](const auto& values) { return index >= 0 && index < static_cast<int>(values.size()); };
  switch (control) {
    case Choice::ramCacheSize:
      if (in(cacheSizes)) settings.ramCacheSizeMB = cacheSizes[index];
      break;
    case Choice::downloadLimit:
      if (in(downloadRates)) settings.globalDownloadLimitBytesPerSec = rate(downloadRates[index]);
      break;
    case Choice::uploadLimit:
      if (in(uploadRates)) settings.globalUploadLimitBytesPerSec = rate(uploadRates[index]);
      break;
    case Choice::seedingRatio:
      if (in(ratios)) {
        // The same rule as rate, for a double: index 0 clears the ratio and index 2 stores 1.0.
        settings.stopSeedingAtRatio = ratios[index] > 0 ? std::optional<double>(ratios[index]) : std::nullopt;
      }
      break;
  }
  return settings;
}

TorrentSettings withCatalogURL(TorrentSettings settings, std::string_view typed) {
  auto trimmed = trimWhitespaceAndNewlines(typed);
  // The emptiness test is complete before the string is moved from, because a conditional operator
  // evaluates its condition first.
  settings.discoverCatalogURL = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
  return settings;
}

std::string anyInterfaceLabel(ZarnLanguage language) {
  return zarnText("Any Interface (Off)", "Tüm Arayüzler (Kapalı)", language);
}

TorrentSettings withBoundInterface(TorrentSettings settings, std::string_view name) {
  // Not trimmed, unlike the catalogue URL, so a name made of blanks would still count as a name.
  settings.boundNetworkInterface = name.empty() ? std::nullopt : std::optional<std::string>(name);
  return settings;
}

std::uint16_t clampedListenPort(std::int64_t entered) {
  // Clamps while the number is still 64 bits wide: 80 becomes 1024 and 70000 becomes 65535.
  // Narrowing first would wrap 70000 round to 4464, which then passes as a valid port.
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(entered, 1024, 65535));
}

TorrentSettings withListenPort(TorrentSettings settings, std::int64_t entered) {
  settings.listenPort = clampedListenPort(entered);
  return settings;
}

TorrentSettings withDownloadFolder(TorrentSettings settings, const std::filesystem::path& folder) {
  settings.defaultSaveDirectoryPath = folder.string();
  return settings;
}

TorrentSettings withWatchFolder(TorrentSettings settings, const std::filesystem::path& folder) {
  settings.watchFolderPath = folder.string();
  settings.watchFolderEnabled = true;
  return settings;
}

std::string cacheHitLine(const DiskCacheStats& stats, std::int64_t ramCacheSizeMB) {
  const auto total = stats.cacheHits + stats.cacheMisses;
  // Before the first cache lookup both counters are 0, and the test avoids dividing by zero and
  // shows 0%. Three hits and one miss give 75%; two hits and one miss give 66.67, printed as 67%.
  const double rate = total < 1 ? 0.0 : static_cast<double>(stats.cacheHits) / static_cast<double>(total) * 100.0;
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.0f%%", rate);
  // The size on the right is the setting passed in, not a figure from the stats, so it can change
  // before the cached byte count does.
  return "Hit: " + std::string(percent) + " · " + ZarnByteFormatter::format(stats.cachedBytes) + " / " +
         std::to_string(ramCacheSizeMB) + " MB";
}

std::string descriptorPoolLine(const DiskCacheStats& stats) {
  // The 64 is literal text; just the open count and the number of writes come from the stats.
  return "FD Pool: " + std::to_string(stats.openFileDescriptors) +
         "/64 · Writes: " + std::to_string(stats.totalVerifiedWrites);
}

// The leading v is added here, so the version is expected without one. Two words follow the
// language: in Turkish the line reads "v2026.1 · 12 motor · 40 seçki".
std::string catalogStatusLine(const DiscoverCatalogSyncMeta& meta, ZarnLanguage language) {
  return "v" + meta.catalogVersion + " · " + std::to_string(meta.providerCount) + " " +
         zarnText("engines", "motor", language) + " · " + std::to_string(meta.itemCount) + " " +
         zarnText("picks", "seçki", language);
}

std::optional<std::string> catalogNotice(const DiscoverCatalogSyncMeta& meta, ZarnLanguage language) {
  // An absent error and an empty one both mean no notice, which avoids showing a prefix with
  // nothing after it. The error text itself is appended as stored, in whatever language it was
  // written.
  if (!meta.lastError || meta.lastError->empty()) return std::nullopt;
  return zarnText("Last sync notice: ", "Son eşitleme notu: ", language) + *meta.lastError;
}

std::optional<InterfaceStatus> interfaceStatus(const EngineTelemetrySnapshot& telemetry) {
  // Absent is tested before empty, as the second test dereferences the optional. The online flag
  // goes along with the text, so a caller can style the line without parsing it; a bound tun0 that
  // is up gives "tun0 ONLINE" and true.
  if (!telemetry.vpnBoundInterface || telemetry.vpnBoundInterface->empty()) return std::nullopt;
  const auto& name = *telemetry.vpnBoundInterface;
  return InterfaceStatus{name + (telemetry.vpnInterfaceOnline ? " ONLINE" : " OFFLINE — PAUSED"),
                         telemetry.vpnInterfaceOnline};
}

// The three counts are turned into strings once and placed into both translations, which list them
// in the same order: range rules, automatic bans, blocked attempts.
std::string blocklistCountsLine(const EngineTelemetrySnapshot& telemetry, ZarnLanguage language) {
  const auto r = std::to_string(telemetry.blockedIPRulesCount);
  const auto b = std::to_string(telemetry.autoBannedPeersCount);
  const auto a = std::to_string(telemetry.blockedPeerAttempts);
  return zarnText(r + " range rules · " + b + " auto-banned corrupt peers · " + a + " blocked",
                  r + " IP kuralı · " + b + " bozuk parça yasaklısı · " + a + " engellendi", language);
}

PortStatus portStatus(const EngineTelemetrySnapshot& telemetry) {
  // A mapping wins over plain listening, but only when both its port and its method are known,
  // because the text needs the two: method "UPnP" with port 51413 gives "UPnP :51413". With one of
  // them absent, the check below decides.
  if (telemetry.mappedExternalPort && telemetry.portMappingMethod) {
    return {PortStatusKind::mapped, *telemetry.portMappingMethod + " :" + std::to_string(*telemetry.mappedExternalPort)};
  }
  // Port 0 means the engine is not listening. The result is then the default PortStatus, with kind
  // none and empty text.
  if (telemetry.listeningPort != 0) {
    return {PortStatusKind::listening, "Listening :" + std::to_string(telemetry.listeningPort)};
  }
  return {};
}

std::string watchFolderLine(const TorrentSettings& settings, ZarnLanguage language) {
  return settings.watchFolderPath ? *settings.watchFolderPath
                                  : zarnText("No watch folder selected", "İzleme klasörü seçilmedi", language);
}

std::string scheduleSwitchTitle(const TorrentSettings& settings, ZarnLanguage language) {
  // The prefix ends in a colon and a space, since the window is appended directly after it.
  return zarnText("Scheduled Turtle Mode (Work-hours throttle, Night Full Speed): ",
                  "Zamanlı Kaplumbağa Modu (Çalışma saatlerinde limit, gece tam hız): ", language) +
         settings.speedSchedule.formattedWindow();
}

// The presenter uses each category's number as the id of its legend row, so a category should
// appear here once. Its colour is not part of this list; the presenter takes it from the transfer
// palette.
std::vector<LegendDot> launcherLegend(ZarnLanguage language) {
  return {
      {TorrentCategory::movies, zarnText("Video", "Film", language)},
      {TorrentCategory::music, zarnText("Audio", "Müzik", language)},
      {TorrentCategory::software, zarnText("Software", "Yazılım", language)},
      {TorrentCategory::linuxISO, "ISO"},
      {TorrentCategory::games, zarnText("Games", "Oyun", language)},
      {TorrentCategory::documents, zarnText("Docs", "Belge", language)},
  };
}

// Each table row holds a name, the English text and the Turkish text, in that order. Long texts
// are split into adjacent literals that the compiler joins without a separator, so the space at
// the end of a piece has to stay. Lines that contain live values are built by the functions above
// instead. The two folder panel titles also appear in the presenter's folder choosers, so a change
// of wording belongs in both places.
std::vector<std::pair<std::string, std::string>> texts(ZarnLanguage language) {
  // Words for the other desktop stand in for the other system's (Linux, computer, launcher, Ctrl+).
  static constexpr PageTextPair pairs[] = {
      {"performanceTitle", "Turbo Engine & Zero-IOPS RAM Cache", "Turbo Motor & Sıfır-SSD RAM Önbelleği"},
      {"performanceDescription",
       "Caches hot downloaded & seeding pieces in RAM with pooled POSIX file descriptors and off-actor SHA-1 "
       "verification — protecting the computer's NVMe endurance while saturating gigabit fiber.",
       "İndirilen ve paylaşılan sıcak parçaları RAM'de önbellekler, açık POSIX dosya tanımlayıcılarını havuzlar ve "
       "SHA-1 doğrulamasını paralel iş parçacıklarına taşır — bilgisayarın SSD ömrünü korurken gigabit hız sunar."},
      {"ramCache", "RAM Piece Cache:", "RAM Parça Önbelleği:"},
      {"catalogTitle", "Halvorn Dynamic Discover & Search Catalog (JSON)", "Halvorn Dinamik Keşfet & Arama Kataloğu (JSON)"},
      {"catalogDescription",
       "Automatically pulls the latest search engines, curated open-source picks, and trending topics from Halvorn "
       "JSON with conditional ETag 304 caching — preserving your custom engines and toggles.",
       "En güncel arama motorlarını, doğrulanmış keşfet seçkilerini ve hızlı arama konularını Halvorn JSON "
       "listesinden ETag 304 önbelleklemesiyle otomatik çeker — özel motorlarınız ve seçimleriniz korunur."},
      {"autoSyncCatalog", "Auto-sync dynamic search engines & discover list from Halvorn",
       "Halvorn'dan güncel arama motoru ve keşfet JSON listesini otomatik eşitle"},
      {"catalogDefault", "Default", "Varsayılan"},
      {"syncNow", "Sync Now", "Şimdi Güncelle"},
      {"syncing", "Syncing…", "Güncelleniyor…"},
      {"vpnTitle", "VPN Kill-Switch & Anti-Poisoning Shield", "VPN Kill-Switch & IP Kalkanı"},
      {"bindInterface", "Bind to Interface (Kill-Switch):", "Ağ Arayüzüne Kilitle (Kill-Switch):"},
      {"refreshInterfacesHelp", "Refresh active Linux interfaces", "Aktif Linux ağ arayüzlerini yenile"},
      {"blocklistTitle", "IP Blocklist (.p2p / CIDR) & Auto-Ban", "IP Engelleme Listesi (.p2p / CIDR) & Oto-Yasak"},
      {"importBlocklist", "Import .p2p…", ".p2p Yükle…"},
      {"clearBans", "Clear Bans", "Yasakları Temizle"},
      {"storageTitle", "Storage, Smart Subfolders & Watch Folder", "Depolama, Akıllı Alt Klasörler & İzleme Klasörü"},
      {"downloadFolder", "Default Download Folder", "Varsayılan İndirme Klasörü"},
      {"choose", "Choose…", "Seç…"},
      {"downloadFolderPanel", "Default Save Folder", "Varsayılan İndirme Klasörü"},
      {"smartSubfolders", "Auto-organize downloads into Category subfolders (Movies, Linux ISO, Software…)",
       "İndirmeleri kategori alt klasörlerine otomatik ayır (Movies, Linux ISO, Software…)"},
      {"watchFolderEnabled", "Auto-import .torrent files from Watch Folder",
       "İzleme Klasöründeki .torrent dosyalarını otomatik ekle"},
      {"selectWatchFolder", "Select Watch Folder…", "Klasör Seç…"},
      {"watchFolderPanel", "Select Watch Folder", "İzleme Klasörü Seç"},
      {"deleteWatchedFiles", "Delete .torrent file after auto-import", "Otomatik eklendikten sonra .torrent dosyasını sil"},
      {"networkTitle", "Network, Port Forwarding & Peer Discovery", "Ağ, Port Yönlendirme & Eş Keşfi"},
      {"listenPort", "Incoming TCP Listen Port:", "Gelen TCP Dinleme Portu:"},
      {"mapPortNow", "Map Port Now", "Portu Eşle"},
      {"probing", "Probing…", "Deneniyor…"},
      {"natPMP", "NAT-PMP Automatic Router Port Forwarding (RFC 6886)", "NAT-PMP Otomatik Modem Port Yönlendirme (RFC 6886)"},
      {"upnp", "UPnP IGD Universal Router Port Forwarding (SSDP + SOAP)",
       "UPnP IGD Evrensel Modem Port Yönlendirme (SSDP + SOAP)"},
      {"dht", "Mainline Kademlia DHT (BEP 5) & BEP 6 Fast Extension", "Mainline Kademlia DHT (BEP 5) & BEP 6 Hızlı Uzantı"},
      {"peerExchange", "Peer Exchange / PEX (BEP 11) & LAN LSD (BEP 14)", "Eş Paylaşımı / PEX (BEP 11) & Yerel Ağ LSD (BEP 14)"},
      {"autoBoost", "Auto-boost trackerless public Magnet links with fast public trackers",
       "İzleyicisiz açık Magnet linklerini hızlı açık izleyicilerle destekle"},
      {"webSeed", "HTTP WebSeed Fallback (BEP 19)", "HTTP WebSeed Desteği (BEP 19)"},
      {"bandwidthTitle", "Speed Limits, Scheduler & Seeding Ratio", "Hız Limitleri, Zamanlayıcı & Paylaşım Oranı"},
      {"downloadLimit", "Global Download Limit", "Genel İndirme Limiti"},
      {"uploadLimit", "Global Upload Limit", "Genel Yükleme Limiti"},
      {"seedingRatio", "Stop Seeding at Ratio", "Paylaşım Oranı Limiti"},
      {"automationTitle", "Power, Behavior & Linux Integration", "Güç, Davranış & Linux Entegrasyonu"},
      {"preventSleep", "Prevent computer sleep while active downloads or seeding run",
       "Aktif indirme/paylaşım sürerken bilgisayarın uykuya geçmesini engelle"},
      {"clipboardMagnets", "Detect copied magnet:? links from clipboard", "Panoya kopyalanan magnet:? bağlantılarını algıla"},
      {"sequentialByDefault", "Enable Sequential Download by default (ready for live streaming)",
       "Varsayılan olarak Sıralı İndirme kullan (canlı izlemeye hazır)"},
      {"launcherProgress", "Show rotating color-coded progress slider per active torrent on launcher icon",
       "Başlatıcı ikonunda aktif torrentler için değişimli renkli ilerleme slider'ı göster"},
      {"liveTile", "Stream live progress & remaining transfer summary to ZarnNotch",
       "Canlı ilerleme ve kalan transfer özetini ZarnNotch'a yayınla"},
      {"completionNotice", "Send Linux notification on completion", "İndirme tamamlanınca Linux bildirimi gönder"},
      {"confirmQuit", "Confirm before quitting (Ctrl+Q) while downloads are active",
       "Aktif indirme sürerken çıkışta (Ctrl+Q) onay sor"},
      {"launchAtLogin", "Launch ZarnTorrent at Linux login", "Linux açılışında ZarnTorrent'i başlat"},
  };
  return pageTexts(pairs, language);
}

}  // namespace zarn::SettingsPageLogic
