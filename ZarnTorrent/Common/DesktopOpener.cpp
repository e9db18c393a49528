/*
 * Hands files, folders and addresses to the desktop and finds a media player to launch. File
 * manager requests run on detached threads that own a copy of the path, and their result is
 * dropped. Opening a file or an address and launching a player start on the caller's thread.
 */
#include "ZarnTorrent/Common/DesktopOpener.h"

#include <array>
#include <thread>

#include "ZarnKit/Platform/FileManager.h"
#include "ZarnKit/Platform/ZarnBinaryLocator.h"

namespace zarn {

std::string DesktopOpener::playerName(const std::filesystem::path& player) {
  // The folder and the last extension are dropped, so /usr/bin/vlc gives "VLC"; a name not listed
  // here passes unchanged.
  const auto stem = player.stem().string();
  if (stem == "vlc") return "VLC";
  if (stem == "celluloid") return "Celluloid";
  return stem;
}

FreedesktopOpener::FreedesktopOpener(std::vector<std::filesystem::path> playerFolders)
    : playerFolders_(std::move(playerFolders)) {}

// The file manager is asked over the bus, which may take seconds: never on the Qt thread.
void FreedesktopOpener::showItem(const std::filesystem::path& item) {
  std::thread([item] { showItemInFileManager(item); }).detach();
}

void FreedesktopOpener::openFolder(const std::filesystem::path& folder) {
  std::thread([folder] { openFolderInFileManager(folder); }).detach();
}

DefaultOpenOutcome FreedesktopOpener::openFile(const std::filesystem::path& file) {
  if (isRunnableFile(file)) {
    showItem(file);
    return DefaultOpenOutcome::revealedInstead;
  }
  return openWithDefaultApplication(file);
}

bool FreedesktopOpener::openAddress(const std::string& address) { return openAddressWithDefaultHandler(address); }

std::optional<std::filesystem::path> FreedesktopOpener::findPlayer() const {
  static constexpr std::array players = {"mpv", "vlc", "celluloid"};
  for (const auto* name : players) {
    for (const auto& folder : playerFolders_) {
      if (ZarnBinaryLocator::isExecutableFile(folder / name)) return folder / name;
    }
  }
  // The given folders are searched for every name before the locator is asked, so a celluloid
  // there wins over an mpv found elsewhere.
  for (const auto* name : players) {
    if (auto found = ZarnBinaryLocator::locate(name)) return found;
  }
  return std::nullopt;
}

bool FreedesktopOpener::launchPlayer(const std::filesystem::path& player, const std::string& address) {
  return launchDetached(player, {address});
}

}  // namespace zarn
