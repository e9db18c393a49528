/*
 * Turns plain state into what the workspace window shows: the page for a sidebar filter, whether
 * each banner or button appears, the look of the speed toggle and the wording in English or
 * Turkish. Each function works from its arguments alone and keeps nothing between calls, so a
 * caller has to ask again once its inputs or the language change. WorkspacePresenter does that,
 * passing in values from the view model and handing the results to QML.
 */
#include "ZarnTorrent/Features/Transfers/WorkspaceFrame.h"

#include <algorithm>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn::WorkspaceFrame {
namespace {

// Trimming comes first, so an empty string and one such as " \n" both count as blank.
bool blank(const std::string& text) { return trimWhitespaceAndNewlines(text).empty(); }

}  // namespace

// Filters without a case of their own share the queue page through the default. A new filter that
// needs its own page must get a case here, or it shows the queue with no compiler error.
WorkspacePage page(TorrentSidebarFilter filter) {
  switch (filter) {
    case TorrentSidebarFilter::discover: return WorkspacePage::discover;
    case TorrentSidebarFilter::rss: return WorkspacePage::rss;
    case TorrentSidebarFilter::plugins: return WorkspacePage::plugins;
    case TorrentSidebarFilter::settings: return WorkspacePage::settings;
    case TorrentSidebarFilter::versionLogs: return WorkspacePage::versionLogs;
    default: return WorkspacePage::queue;
  }
}

// The optional is tested before it is dereferenced. With the interface offline, "tun0" gives true,
// while "" and no value give false.
bool showsKillSwitchBanner(const std::optional<std::string>& boundInterface, bool interfaceOnline) {
  return boundInterface && !boundInterface->empty() && !interfaceOnline;
}

// The name goes unchanged into both wordings, which are built on each call before zarnText picks
// by language. An empty name would leave a bare '' in the sentence, but showsKillSwitchBanner is
// false in that case.
std::string killSwitchMessage(const std::string& name, ZarnLanguage language) {
  return zarnText("VPN Kill-Switch Active: Bound interface '" + name +
                      "' is offline — all torrent traffic is safely paused to prevent IP leaks.",
                  "VPN Kill-Switch Aktif: Kilitli arayüz '" + name +
                      "' çevrimdışı — IP sızıntısını önlemek için tüm torrent trafiği durduruldu.",
                  language);
}

bool showsClipboardBanner(const std::optional<std::string>& detected) { return detected.has_value(); }

// The language affects the text alone. The presenter relies on this when it asks for the symbol or
// the tint with a fixed language.
WorkspaceTurtleLook turtleLook(bool altSpeedEnabled, ZarnLanguage language) {
  if (altSpeedEnabled) return {true, "tortoise.fill", WorkspaceTint::warning, zarnText("Turtle", "Yavaş", language)};
  return {false, "hare.fill", WorkspaceTint::accent, zarnText("Full Speed", "Tam Hız", language)};
}

// For an input of two spaces this is false while showsClearInput is true, so the user can clear
// the field but not start it.
bool startEnabled(const std::string& quickInput) { return !blank(quickInput); }

bool showsClearInput(const std::string& quickInput) { return !quickInput.empty(); }

// The search stops at the first completed transfer, and an empty list gives false.
bool showsClearDone(const TorrentRows& allTorrents) {
  return std::any_of(allTorrents.begin(), allTorrents.end(),
                     [](const auto& t) { return t.status == TorrentStatus::completed; });
}

// The presenter also uses the symbol as the chip's row key, so two chips must not share one.
std::vector<std::pair<std::string, std::string>> featureChips(ZarnLanguage language) {
  return {{"link", "Magnet BEP-9"},
          {"globe", "DHT + PEX + LSD"},
          {"checkmark.shield.fill", "SHA-1 Verify"},
          {"play.rectangle.fill", zarnText("Sequential", "Sıralı İndir", language)}};
}

// Each name here is also a property of WorkspaceTexts, which the presenter fills from this list.
// Add, rename or remove an entry in both places together.
std::vector<std::pair<std::string, std::string>> texts(ZarnLanguage language) {
  // English goes first and Turkish second, and both parameters are plain strings, so the compiler
  // would not notice a swapped pair.
  const auto t = [language](const char* en, const char* tr) { return zarnText(en, tr, language); };
  return {
      // Remove dialog.
      {"removeTitle", t("Remove Torrent & Delete Downloaded Files?", "Torrent Kaldırılıp Dosyalar Silinsin mi?")},
      {"removeDelete", t("Delete Torrent + Data", "Torrenti ve Dosyaları Sil")},
      {"removeQueueOnly", t("Remove from Queue Only", "Sadece Kuyruktan Kaldır")},
      {"cancel", t("Cancel", "İptal")},
      // Drop highlight.
      {"dropHint", t("Drop magnet link, .torrent, .zarnplugin, or qBittorrent .py plugin",
                     "Magnet bağlantısı, .torrent, .zarnplugin veya qBittorrent .py eklentisini bırakın")},
      // Banners.
      {"killSwitchSettings", t("Settings", "Ayarlar")},
      {"clipboardLabel", t("Magnet link detected in clipboard:", "Panoda Magnet bağlantısı algılandı:")},
      {"clipboardAdd", t("Add", "Ekle")},
      {"clipboardDismiss", t("Dismiss", "Kapat")},
      // Toolbar.
      {"tagline", t("Turbo Swarm Engine • Zero-IOPS RAM Cache • Live Stream • BEP-6/9/11 • VPN Kill-Switch",
                    "Turbo Sürü Motoru • Sıfır-SSD RAM Önbellek • Canlı İzle • BEP-6/9/11 • VPN Kalkanı")},
      {"turtleTooltip", t("Toggle Alternate Speed Limits (Ctrl+T)", "Alternatif Hız Limitini Aç/Kapa (Ctrl+T)")},
      {"pauseAllTooltip", t("Pause All (Ctrl+.)", "Tümünü Duraklat (Ctrl+.)")},
      {"resumeAllTooltip", t("Resume All (Ctrl+R)", "Tümünü Devam Ettir (Ctrl+R)")},
      {"create", t("Create", "Oluştur")},
      {"createTooltip", t("Create a .torrent file (Shift+Ctrl+N)", ".torrent Dosyası Oluştur (Shift+Ctrl+N)")},
      {"addTorrent", t("Add Torrent", "Torrent Ekle")},
      {"language", t("Language", "Dil")},
      // Quick capture bar.
      {"quickPlaceholder", t("Paste magnet:? link, 40-char info_hash, or drag & drop any .torrent file here…",
                             "magnet:? bağlantısı, 40 karakter info_hash yapıştırın veya .torrent dosyasını buraya "
                             "sürükleyin…")},
      {"quickClear", t("Clear", "Temizle")},
      {"start", t("Start", "Başlat")},
      {"openTorrent", t("Open .torrent", ".torrent Aç")},
      {"openTorrentTooltip", t("Open local .torrent file (Ctrl+O)", "Yerel .torrent dosyası aç (Ctrl+O)")},
      // Queue column.
      {"filterPlaceholder", t("Filter torrents by name, hash, or path…", "Ad, hash veya klasöre göre filtrele…")},
      {"sortOrder", t("Sort Order", "Sıralama")},
      {"clearDone", t("Clear Done", "Bitenleri Temizle")},
      {"clearDoneTooltip", t("Remove completed torrents from list without deleting files on disk",
                             "Tamamlanan torrentleri dosyaları silmeden listeden temizle")},
      {"heroTitle", t("Your native BitTorrent studio", "Yerli BitTorrent stüdyonuz")},
      {"heroDescription",
       t("Drop a .torrent file or paste any magnet:? link. Full BEP 3/5/9/10/11/14/15/19 support with selective file "
         "priority, sequential media preview, SHA-1 piece map, NAT-PMP, and .torrent creation.",
         "Bir .torrent dosyası sürükleyin veya magnet:? bağlantısı yapıştırın. Seçilebilir dosya önceliği, sıralı "
         "medya önizleme, SHA-1 parça haritası, DHT/PEX/LSD, NAT-PMP ve .torrent oluşturucu dahildir.")},
      // Row card.
      {"cardActions", t("More Actions", "Diğer İşlemler")},
      {"sequentialBadgeTooltip", t("Sequential Download", "Sıralı İndirme (Önizleme)")},
  };
}

}  // namespace zarn::WorkspaceFrame
