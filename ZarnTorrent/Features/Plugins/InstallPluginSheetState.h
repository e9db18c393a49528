#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Plugins/PluginRegistryFeed.h"
#include "ZarnTorrentCore/Plugins/PluginSnapshot.h"

namespace zarn {

enum class InstallPluginTab { direct, registry };

// What a registry row's button does for an entry, by the installed version as exact text.
enum class RegistryEntryAction { install, update, reinstall };

RegistryEntryAction registryEntryAction(const PluginRegistryEntry& entry, const std::vector<PluginSnapshot>& plugins);
std::string registryEntryActionLabel(RegistryEntryAction action, ZarnLanguage language);
// Turkish shows the Turkish description when the entry has one; every other language the English.
const std::string& registryEntryDescription(const PluginRegistryEntry& entry, ZarnLanguage language);

// What the install-plug-in sheet holds. One per presentation.
struct InstallPluginSheetState {
  InstallPluginTab selectedTab = InstallPluginTab::direct;
  std::string remoteURL;
  std::string expectedSHA256;
  bool isInstalling = false;
  std::optional<std::string> statusMessage;
  bool isError = false;
  std::string registryURL;
  bool isFetchingRegistry = false;
  std::optional<PluginRegistryFeed> loadedFeed;
  std::optional<std::string> installingEntryID;

  bool canInstallDirect() const;
  // The digest handed to the install: trimmed, nullopt when empty.
  std::optional<std::string> directDigest() const;
  void beginDirectInstall();
  // Returns whether the sheet closes (a successful install).
  bool finishDirectInstall(bool success, std::string message);

  bool canLoadFeed() const;
  void beginRegistryLoad();
  void finishRegistryLoad(PluginRegistryFeed feed, ZarnLanguage language);
  void failRegistryLoad(std::string message);

  bool isEntryBusy(std::string_view entryID) const { return installingEntryID && *installingEntryID == entryID; }
  void beginEntryInstall(std::string entryID);
  void finishEntryInstall(bool success, std::string message);
};

}  // namespace zarn
