#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Platform/DefaultOpener.h"

namespace zarn {

// The desktop around the view models: the file manager, the default applications and
// the media players. Calls return at once; the desktop's answer is not awaited.
class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  // Shows the item selected in its folder.
  virtual void showItem(const std::filesystem::path& item) = 0;
  virtual void openFolder(const std::filesystem::path& folder) = 0;
  // Opens a downloaded file with its default application; a runnable one is shown instead.
  virtual DefaultOpenOutcome openFile(const std::filesystem::path& file) = 0;
  virtual bool openAddress(const std::string& address) = 0;
  // The first media player installed: mpv, then VLC, then Celluloid.
  [[nodiscard]] virtual std::optional<std::filesystem::path> findPlayer() const = 0;
  virtual bool launchPlayer(const std::filesystem::path& player, const std::string& address) = 0;
  // The player's name as the user knows it ("mpv", "VLC", "Celluloid").
  static std::string playerName(const std::filesystem::path& player);
};

// The freedesktop way: FileManager1 on the session bus, xdg-open, players found on the
// system (and in `playerFolders` first, for tests' stand-ins).
class FreedesktopOpener final : public DesktopOpener {
 public:
  explicit FreedesktopOpener(std::vector<std::filesystem::path> playerFolders = {});
  void showItem(const std::filesystem::path& item) override;
  void openFolder(const std::filesystem::path& folder) override;
  DefaultOpenOutcome openFile(const std::filesystem::path& file) override;
  bool openAddress(const std::string& address) override;
  [[nodiscard]] std::optional<std::filesystem::path> findPlayer() const override;
  bool launchPlayer(const std::filesystem::path& player, const std::string& address) override;

 private:
  std::vector<std::filesystem::path> playerFolders_;
};

}  // namespace zarn
