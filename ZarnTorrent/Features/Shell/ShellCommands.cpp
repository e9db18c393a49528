/*
 * Holds the menu commands in one constant table and answers questions about them: their titles,
 * their shortcuts and whether they act on the current selection. Titles go through item(), so
 * menus and other callers share the same wording. The quit dialog's texts are built here as well,
 * from the number of running downloads.
 */
#include "ZarnTorrent/Features/Shell/ShellCommands.h"

#include <array>

#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {
namespace {

// The order here is the menu order, and a trailing true puts a separator before the item. Lookups
// compare the command, so the order need not match the enum, but Settings must stay first. A new
// command needs an entry here, or item() will return Settings for it.
constexpr std::array kItems = {
    ShellCommandItem{ShellCommand::settings, "Settings…", "Ayarlar…", "Ctrl+,"},
    ShellCommandItem{ShellCommand::addMagnetOrTorrent, "Add Magnet / Torrent…", "Magnet / Torrent Ekle…", "Ctrl+N"},
    ShellCommandItem{ShellCommand::openTorrentFile, "Open .torrent File…", ".torrent Dosyası Aç…", "Ctrl+O"},
    ShellCommandItem{ShellCommand::createTorrentFile, "Create .torrent File…", ".torrent Dosyası Oluştur…",
                     "Ctrl+Shift+N"},
    ShellCommandItem{ShellCommand::pauseAll, "Pause All", "Tümünü Duraklat", "Ctrl+.", true},
    ShellCommandItem{ShellCommand::resumeAll, "Resume All", "Tümünü Devam Ettir", "Ctrl+R"},
    ShellCommandItem{ShellCommand::toggleTurtleMode, "Toggle Turtle Mode", "Kaplumbağa Modunu Değiştir", "Ctrl+T"},
    ShellCommandItem{ShellCommand::forceReannounceSelected, "Force Reannounce Selected",
                     "Seçili Torrent İzleyicilerini Yenile", "Ctrl+Shift+R"},
    ShellCommandItem{ShellCommand::forceRecheckSelected, "Force Recheck Selected", "Seçili Torrenti Yeniden Doğrula",
                     "Ctrl+Shift+V"},
    ShellCommandItem{ShellCommand::removeSelected, "Remove Selected Torrent…", "Seçili Torrenti Kaldır…",
                     "Ctrl+Backspace"},
    ShellCommandItem{ShellCommand::showAllTorrents, "All Torrents", "Tüm Torrentler", "Ctrl+1", true},
    ShellCommandItem{ShellCommand::showDiscover, "Discover & Search", "Keşfet & Ara", "Ctrl+2"},
    ShellCommandItem{ShellCommand::showRSS, "RSS Auto-Download", "RSS Otomatik", "Ctrl+3"},
    ShellCommandItem{ShellCommand::showPlugins, "Plugins & VPN", "Eklentiler & VPN", "Ctrl+4"},
    ShellCommandItem{ShellCommand::language, "Language", "Dil", "", true},
};

}  // namespace

// The span views static data, so it stays valid for the whole run.
std::span<const ShellCommandItem> ShellCommands::items() { return kItems; }

// A linear search, returning a reference into the table. A command without an entry gets the first
// item instead of failing.
const ShellCommandItem& ShellCommands::item(ShellCommand command) {
  for (const auto& item : kItems)
    if (item.command == command) return item;
  return kItems.front();
}

std::string ShellCommands::title(ShellCommand command, ZarnLanguage language) {
  const auto& i = item(command);
  return zarnText(i.en, i.tr, language);
}

// A null selection is allowed and means that no torrent is selected.
bool ShellCommands::actsOn(ShellCommand command, const TorrentSnapshot* selected) {
  switch (command) {
    case ShellCommand::forceReannounceSelected:
    case ShellCommand::removeSelected: return selected != nullptr;
    // The null test has to come first, since the metadata flag is read through the pointer.
    case ShellCommand::forceRecheckSelected: return selected != nullptr && selected->hasMetadata;
    // A new command that needs a selection must get its own case above, or it will count as always
    // able to act.
    default: return true;
  }
}

std::string ShellCommands::quitTitle(ZarnLanguage language) { return zarnText("Quit", "Çıkış", language); }

// The label is in the language now in use, while the name in brackets is the system language's own
// name for itself.
std::string ShellCommands::followSystemTitle(ZarnLanguage current, ZarnLanguage systemResolved) {
  return zarnText("System Language", "Sistem Dili", current) + " (" + std::string(systemResolved.nativeName()) + ")";
}

// The count goes into the text as it is, so zero would read "0 active torrent transfer(s)";
// whether to ask at all is the caller's decision.
QuitConfirmationTexts QuitConfirmationTexts::make(std::int64_t downloadingCount, ZarnLanguage language) {
  const std::string n = std::to_string(downloadingCount);
  // The values fill the struct by position and all are strings, so a swapped pair would compile
  // and put the wrong words on a button.
  return {
      zarnText("Active Downloads in Progress", "Aktif İndirmeler Devam Ediyor", language),
      zarnText(n + " active torrent transfer(s) are currently running. Quitting will pause them and save progress so "
                   "they resume automatically next time.",
               "Şu anda " + n +
                   " aktif torrent aktarımı sürüyor. Çıkış yaparsanız ilerleme güvenle kaydedilir ve bir sonraki "
                   "açılışta kaldığı yerden devam eder.",
               language),
      zarnText("Quit & Save Progress", "Kaydet ve Çık", language),
      zarnText("Cancel", "Vazgeç", language),
      zarnText("Remember my choice (don't ask again)", "Seçimimi hatırla (bir daha sorma)", language),
  };
}

}  // namespace zarn
