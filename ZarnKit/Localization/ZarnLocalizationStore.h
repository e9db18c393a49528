#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZarnKit/Localization/LoadedLanguageCatalog.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Localization/ZarnLocalizationPack.h"

namespace zarn {

// Loads and caches the language packs of every language, and holds the custom
// overrides that beat every translation. Safe to use from any thread.
class ZarnLocalizationStore {
 public:
  // `searchDirectories` beat every other pack folder, first one highest. `resourcesDirectory`
  // stands in for the program's own resources folder (the main bundle's when not given).
  explicit ZarnLocalizationStore(std::vector<std::filesystem::path> searchDirectories = {},
                                 std::optional<std::filesystem::path> resourcesDirectory = std::nullopt);

  static ZarnLocalizationStore& shared();

  // Halvorn/Localizations under the data home, shared by the suite's apps, and its Custom folder.
  static std::filesystem::path sharedSuiteLocalizationsDirectory();
  static std::filesystem::path customLanguagePacksDirectory();

  // The language's catalog, loaded from disk on first use. Never fails.
  std::shared_ptr<const LoadedLanguageCatalog> catalog(ZarnLanguage language);
  void preloadIfNeeded(ZarnLanguage language);

  // What zarnText gives, on this store.
  std::string resolve(const std::optional<std::string>& key, std::string_view en, std::string_view tr,
                      ZarnLanguage language);
  std::string string(const std::optional<std::string>& key, std::string_view en, std::string_view tr,
                     ZarnLanguage language) {
    return resolve(key, en, tr, language);
  }
  std::optional<std::string> overrideText(const std::optional<std::string>& key, std::string_view en);

  void registerSearchDirectory(const std::filesystem::path& directory);
  // Replaces the custom overrides with a pack's translations; throws ZarnLocalizationError
  // and keeps the old overrides when the file cannot be read or decoded.
  void loadJSONPack(const std::filesystem::path& file);
  void clearCustomPack();
  void reloadCatalogs();

  // Pack folders, highest precedence first.
  [[nodiscard]] std::vector<std::filesystem::path> candidateDirectories();

 private:
  std::shared_ptr<const LoadedLanguageCatalog> loadCatalog(ZarnLanguage language);

  std::mutex lock_;
  std::unordered_map<std::string, std::string> customOverrides_;
  std::unordered_map<std::string, std::shared_ptr<const LoadedLanguageCatalog>> loadedCatalogs_;
  std::vector<std::filesystem::path> extraSearchDirectories_;
  std::optional<std::filesystem::path> resourcesDirectory_;
};

}  // namespace zarn
