/*
 * Finds the text for a key or English phrase, taking custom overrides first, then the language's
 * catalog, its parent's catalog and finally the English itself. A catalog is merged from the pack
 * folders on first use and cached by language code until a reload or a newly registered folder
 * clears the cache. One mutex guards the overrides, the cache and the list of extra folders, and
 * it is not held while packs are read from disk.
 */
#include "ZarnKit/Localization/ZarnLocalizationStore.h"

#include <algorithm>

#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Platform/ZarnBundle.h"

namespace zarn {
namespace {

// An empty value counts as untranslated and is skipped, so it cannot blot out a translation from a
// lower folder.
void mergeNonEmpty(std::map<std::string, std::string>& into, const std::map<std::string, std::string>& from) {
  for (const auto& [key, value] : from)
    if (!value.empty()) into[key] = value;
}

// Merges the first pack of `folder` that decodes; false when none does.
bool mergeFolder(const std::filesystem::path& folder, ZarnLanguage language,
                 std::map<std::string, std::string>& strings, std::map<std::string, std::string>& templates) {
  const std::string code(language.code());
  // The compressed pack is tried first; the plain one is reached when that is absent, unreadable
  // or in neither form.
  for (const auto& name : {code + ".json.lzfse", code + ".json"}) {
    auto file = folder / name;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    std::string json;
    try {
      json = readLanguagePackFile(file);
    } catch (const ZarnLocalizationError&) {
      continue;
    }
    // A flat pack can pass decode too, as an object without the known members, and then has no
    // strings or templates. The emptiness test sends it on to decodeFlat.
    if (auto pack = ZarnLocalizationPack::decode(json); pack && (!pack->strings.empty() || !pack->templates.empty())) {
      mergeNonEmpty(strings, pack->strings);
      mergeNonEmpty(templates, pack->templates);
      return true;
    }
    if (auto flat = ZarnLocalizationPack::decodeFlat(json)) {
      mergeNonEmpty(strings, *flat);
      return true;
    }
  }
  return false;
}

}  // namespace

ZarnLocalizationStore::ZarnLocalizationStore(std::vector<std::filesystem::path> searchDirectories,
                                             std::optional<std::filesystem::path> resourcesDirectory)
    : extraSearchDirectories_(std::move(searchDirectories)),
      resourcesDirectory_(resourcesDirectory ? resourcesDirectory : ZarnBundle::main().resourcesDirectory) {}

ZarnLocalizationStore& ZarnLocalizationStore::shared() {
  static ZarnLocalizationStore store;
  return store;
}

std::filesystem::path ZarnLocalizationStore::sharedSuiteLocalizationsDirectory() {
  return paths::suiteDataDirectory() / "Localizations";
}

std::filesystem::path ZarnLocalizationStore::customLanguagePacksDirectory() {
  return sharedSuiteLocalizationsDirectory() / "Custom";
}

std::vector<std::filesystem::path> ZarnLocalizationStore::candidateDirectories() {
  std::vector<std::filesystem::path> folders;
  {
    // Only the extra folders need the lock; resourcesDirectory_ is set in the constructor and not
    // changed afterwards.
    std::lock_guard lock(lock_);
    folders = extraSearchDirectories_;
  }
  folders.push_back(customLanguagePacksDirectory());
  if (resourcesDirectory_) folders.push_back(*resourcesDirectory_ / "Localizations");
  folders.push_back(sharedSuiteLocalizationsDirectory());
  return folders;
}

std::shared_ptr<const LoadedLanguageCatalog> ZarnLocalizationStore::loadCatalog(ZarnLanguage language) {
  std::map<std::string, std::string> strings;
  std::map<std::string, std::string> templates;
  auto folders = candidateDirectories();
  // Lowest precedence first, so higher folders overwrite.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) mergeFolder(*it, language, strings, templates);
  if (strings.empty() && templates.empty()) return std::make_shared<const LoadedLanguageCatalog>();
  return std::make_shared<const LoadedLanguageCatalog>(strings, templates);
}

std::shared_ptr<const LoadedLanguageCatalog> ZarnLocalizationStore::catalog(ZarnLanguage language) {
  const std::string code(language.code());
  {
    std::lock_guard lock(lock_);
    if (auto it = loadedCatalogs_.find(code); it != loadedCatalogs_.end()) return it->second;
  }
  // Loading runs without the lock, because candidateDirectories takes the same non-recursive
  // mutex. Two threads may therefore load the same language at once, and the later one replaces
  // the cache entry. Callers share ownership, so a catalog they hold outlives its removal from the
  // cache.
  auto loaded = loadCatalog(language);
  std::lock_guard lock(lock_);
  loadedCatalogs_[code] = loaded;
  return loaded;
}

void ZarnLocalizationStore::preloadIfNeeded(ZarnLanguage language) {
  // resolve takes English and Turkish from its own arguments and does not ask for their catalogs.
  if (language == ZarnLanguage::en || language == ZarnLanguage::tr) return;
  catalog(language);
}

std::optional<std::string> ZarnLocalizationStore::overrideText(const std::optional<std::string>& key,
                                                               std::string_view en) {
  std::lock_guard lock(lock_);
  // The key is tried before the English text, and an override with an empty value counts as
  // absent.
  if (key) {
    if (auto it = customOverrides_.find(*key); it != customOverrides_.end() && !it->second.empty()) return it->second;
  }
  if (auto it = customOverrides_.find(std::string(en)); it != customOverrides_.end() && !it->second.empty())
    return it->second;
  return std::nullopt;
}

std::string ZarnLocalizationStore::resolve(const std::optional<std::string>& key, std::string_view en,
                                           std::string_view tr, ZarnLanguage language) {
  // Overrides come before the language checks, so they also replace English and Turkish texts. For
  // ptPT the search then goes through the pt-PT catalog, the pt-BR catalog and the English
  // argument.
  if (auto text = overrideText(key, en)) return *text;
  if (language == ZarnLanguage::en) return std::string(en);
  if (language == ZarnLanguage::tr) return std::string(tr.empty() ? en : tr);
  if (auto text = catalog(language)->lookup(key, en)) return *text;
  if (auto parent = language.fallbackParent())
    if (auto text = catalog(*parent)->lookup(key, en)) return *text;
  return std::string(en);
}

void ZarnLocalizationStore::registerSearchDirectory(const std::filesystem::path& directory) {
  std::lock_guard lock(lock_);
  // A new folder goes to the front and beats those registered earlier; a known one keeps its
  // place. The cache is cleared because cached catalogs were merged from the old list.
  if (std::find(extraSearchDirectories_.begin(), extraSearchDirectories_.end(), directory) ==
      extraSearchDirectories_.end())
    extraSearchDirectories_.insert(extraSearchDirectories_.begin(), directory);
  loadedCatalogs_.clear();
}

void ZarnLocalizationStore::loadJSONPack(const std::filesystem::path& file) {
  std::string json = readLanguagePackFile(file);
  std::map<std::string, std::string> overrides;
  // Flat is tried first here; a full pack with its "strings" object fails that and goes to decode,
  // from which just the strings are taken, not the templates. The overrides are replaced only
  // after decoding has succeeded.
  if (auto flat = ZarnLocalizationPack::decodeFlat(json)) {
    overrides = std::move(*flat);
  } else if (auto pack = ZarnLocalizationPack::decode(json)) {
    overrides = std::move(pack->strings);
  } else {
    throw ZarnLocalizationError("The file " + file.string() + " is not a language pack.");
  }
  std::lock_guard lock(lock_);
  customOverrides_ = {overrides.begin(), overrides.end()};
}

void ZarnLocalizationStore::clearCustomPack() {
  std::lock_guard lock(lock_);
  customOverrides_.clear();
}

// Nothing is read here; each language is loaded again when it is next asked for. Custom overrides
// stay.
void ZarnLocalizationStore::reloadCatalogs() {
  std::lock_guard lock(lock_);
  loadedCatalogs_.clear();
}

}  // namespace zarn
