#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// The program's menu commands: Settings… in the application menu, then the File menu's
// fourteen items (the last one opens the Language submenu).
enum class ShellCommand {
  settings,
  addMagnetOrTorrent,
  openTorrentFile,
  createTorrentFile,
  pauseAll,
  resumeAll,
  toggleTurtleMode,
  forceReannounceSelected,
  forceRecheckSelected,
  removeSelected,
  showAllTorrents,
  showDiscover,
  showRSS,
  showPlugins,
  language,
};

struct ShellCommandItem {
  ShellCommand command;
  std::string_view en;
  std::string_view tr;
  std::string_view shortcut;  // a Qt key sequence; empty: none
  bool separatorBefore = false;
};

class ShellCommands {
 public:
  ShellCommands() = delete;
  // Settings… first, then the File menu's items in order.
  static std::span<const ShellCommandItem> items();
  static const ShellCommandItem& item(ShellCommand command);
  static std::string title(ShellCommand command, ZarnLanguage language);
  // Whether a command on the selected torrent acts: it needs a torrent, and a recheck
  // also its metadata. Other commands always act.
  static bool actsOn(ShellCommand command, const TorrentSnapshot* selected);
  // The application menu's last entry, also the tray panel's power button.
  static std::string quitTitle(ZarnLanguage language);
  // "System Language (English)".
  static std::string followSystemTitle(ZarnLanguage current, ZarnLanguage systemResolved);
};

// The texts of the quit confirmation.
struct QuitConfirmationTexts {
  std::string message;
  std::string informative;
  std::string quitButton;
  std::string cancelButton;
  std::string suppression;
  static QuitConfirmationTexts make(std::int64_t downloadingCount, ZarnLanguage language);
};

}  // namespace zarn
