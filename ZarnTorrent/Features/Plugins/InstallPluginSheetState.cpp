/*
 * Tracks the sheet's direct install, feed load and entry install as flags and optional values, and
 * picks a registry row's action and texts. A begin method marks the work and clears the old
 * message; the matching finish or fail method removes the mark and stores the new result. The
 * three kinds of work share statusMessage and isError, so the latest result replaces the one
 * before.
 */
#include "ZarnTorrent/Features/Plugins/InstallPluginSheetState.h"

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {

// Versions are compared for equality, not ordered: 2.0 installed against 1.0 in the feed is still
// an update, and so is 1.0 against 1.0.0.
RegistryEntryAction registryEntryAction(const PluginRegistryEntry& entry, const std::vector<PluginSnapshot>& plugins) {
  for (const auto& plugin : plugins)
    if (plugin.id == entry.id)
      return plugin.version == entry.version ? RegistryEntryAction::reinstall : RegistryEntryAction::update;
  return RegistryEntryAction::install;
}

std::string registryEntryActionLabel(RegistryEntryAction action, ZarnLanguage language) {
  switch (action) {
    case RegistryEntryAction::reinstall: return zarnText("Reinstall", "Yeniden Kur", language);
    case RegistryEntryAction::update: return zarnText("Update", "Güncelle", language);
    case RegistryEntryAction::install: break;
  }
  return zarnText("Install", "Kur", language);
}

// Returns a reference into entry, so it is valid only as long as the entry lives.
const std::string& registryEntryDescription(const PluginRegistryEntry& entry, ZarnLanguage language) {
  if (language == ZarnLanguage::tr && entry.descriptionTR) return *entry.descriptionTR;
  return entry.descriptionEN;
}

// An address made of spaces or newlines counts as empty.
bool InstallPluginSheetState::canInstallDirect() const {
  return !isInstalling && !trimWhitespaceAndNewlines(remoteURL).empty();
}

std::optional<std::string> InstallPluginSheetState::directDigest() const {
  std::string digest = trimWhitespaceAndNewlines(expectedSHA256);
  if (digest.empty()) return std::nullopt;
  return digest;
}

void InstallPluginSheetState::beginDirectInstall() {
  isInstalling = true;
  statusMessage.reset();
}

bool InstallPluginSheetState::finishDirectInstall(bool success, std::string message) {
  isInstalling = false;
  isError = !success;
  statusMessage = std::move(message);
  return success;
}

bool InstallPluginSheetState::canLoadFeed() const {
  return !isFetchingRegistry && !trimWhitespaceAndNewlines(registryURL).empty();
}

void InstallPluginSheetState::beginRegistryLoad() {
  isFetchingRegistry = true;
  statusMessage.reset();
}

void InstallPluginSheetState::finishRegistryLoad(PluginRegistryFeed feed, ZarnLanguage language) {
  isFetchingRegistry = false;
  // The count and name are read before the feed is moved into loadedFeed below.
  const std::string count = std::to_string(feed.plugins.size());
  statusMessage = zarnText("Loaded '" + feed.name + "' (" + count + " plugin(s))",
                           "'" + feed.name + "' yüklendi (" + count + " eklenti)", language);
  isError = false;
  loadedFeed = std::move(feed);
}

// loadedFeed is left alone, so the feed of an earlier load and its rows remain.
void InstallPluginSheetState::failRegistryLoad(std::string message) {
  isFetchingRegistry = false;
  isError = true;
  statusMessage = std::move(message);
}

// The id doubles as the busy mark: isEntryBusy is true for it until finishEntryInstall resets it.
void InstallPluginSheetState::beginEntryInstall(std::string entryID) {
  installingEntryID = std::move(entryID);
  statusMessage.reset();
}

void InstallPluginSheetState::finishEntryInstall(bool success, std::string message) {
  installingEntryID.reset();
  isError = !success;
  statusMessage = std::move(message);
}

}  // namespace zarn
