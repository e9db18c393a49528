/*
 * Keeps file bookmarks as base64 text in one defaults entry, keyed by normalized path, and turns
 * them back into file locations. Saving and removing rewrite that whole entry, while the paths in
 * active use live only in memory, in activeScopedURLs_. One lock covers both. Bookmarks are made
 * and resolved outside it, since a stale one is renewed through store, which takes the lock
 * itself.
 */
#include "ZarnKit/System/ZarnSecurityBookmarkStore.h"

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Platform/FileBookmark.h"

namespace zarn {

ZarnSecurityBookmarkStore::ZarnSecurityBookmarkStore(std::string storageKey, ZarnUserDefaults defaults)
    : storageKey_(std::move(storageKey)), defaults_(std::move(defaults)) {}

// Callers hold lock_. Decoding here only tests each entry; the map returned still holds the base64
// text.
ZarnSecurityBookmarkStore::StoredMap ZarnSecurityBookmarkStore::readMap() const {
  auto value = defaults_.value(storageKey_);
  if (!value || !value->is_object()) return {};
  StoredMap map;
  for (auto& [key, bookmark] : value->items()) {
    // One entry of the wrong shape makes the whole map unreadable.
    if (!bookmark.is_string() || !base64Decode(bookmark.get<std::string>())) return {};
    map.emplace(key, bookmark.get<std::string>());
  }
  return map;
}

void ZarnSecurityBookmarkStore::writeMap(const StoredMap& map) {
  // Starting from an explicit object stores an empty map as an empty object rather than as null.
  Json object = Json::object();
  for (auto& [key, bookmark] : map) object[key] = bookmark;
  defaults_.set(storageKey_, std::move(object));
}

void ZarnSecurityBookmarkStore::store(const std::string& key, const std::string& bookmark) {
  // Held from the read to the write, so two simultaneous saves cannot overwrite each other's
  // entry.
  std::lock_guard guard(lock_);
  auto map = readMap();
  map[key] = bookmark;
  writeMap(map);
}

void ZarnSecurityBookmarkStore::saveBookmark(const std::filesystem::path& url) {
  auto path = paths::normalized(url.string());
  // The bookmark is made before store runs, so if making it throws, the saved map is unchanged.
  store(path, base64Encode(makeFileBookmark(path)));
}

bool ZarnSecurityBookmarkStore::hasBookmark(std::string_view path) const {
  std::lock_guard guard(lock_);
  return readMap().count(paths::normalized(path)) > 0;
}

std::vector<std::string> ZarnSecurityBookmarkStore::savedPaths() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> keys;
  for (auto& [key, bookmark] : readMap()) keys.push_back(key);  // std::map keeps them sorted
  return keys;
}

// Call this without holding lock_, because a renewal goes through store. The renewed entry is
// keyed by the resolved path: a stale bookmark saved under /a/f that resolves to /b/f adds an
// entry for /b/f.
std::optional<std::filesystem::path> ZarnSecurityBookmarkStore::resolveStored(const std::string& bookmark) {
  auto data = base64Decode(bookmark);
  if (!data) return std::nullopt;
  auto resolved = resolveFileBookmark(*data);
  if (!resolved) return std::nullopt;
  if (resolved->isStale) {
    // The old entry stays beside the renewed one; a failed renewal is silent.
    try {
      auto path = paths::normalized(resolved->path.string());
      store(path, base64Encode(makeFileBookmark(path)));
    } catch (const std::exception&) {
    }
  }
  return resolved->path;
}

std::optional<std::filesystem::path> ZarnSecurityBookmarkStore::resolveBookmark(std::string_view path) {
  std::string bookmark;
  {
    // The inner scope releases the lock before resolveStored, which may need it.
    std::lock_guard guard(lock_);
    auto map = readMap();
    auto it = map.find(paths::normalized(path));
    if (it == map.end()) return std::nullopt;
    bookmark = it->second;
  }
  return resolveStored(bookmark);
}

// Works on a copy of the map, so renewals made during the loop do not disturb it. Bookmarks that
// cannot be resolved are left out, and the result can be shorter than savedPaths.
std::vector<std::filesystem::path> ZarnSecurityBookmarkStore::resolveAllBookmarks() {
  StoredMap snapshot;
  {
    std::lock_guard guard(lock_);
    snapshot = readMap();
  }
  std::vector<std::filesystem::path> urls;
  for (auto& [key, bookmark] : snapshot) {
    if (auto url = resolveStored(bookmark)) urls.push_back(*url);
  }
  return urls;
}

std::optional<std::filesystem::path> ZarnSecurityBookmarkStore::startAccessing(std::string_view path) {
  auto key = paths::normalized(path);
  {
    std::lock_guard guard(lock_);
    // A path already active is answered from memory, without resolving its bookmark again until
    // stopAccessing drops it.
    if (auto it = activeScopedURLs_.find(key); it != activeScopedURLs_.end()) return it->second;
  }
  auto url = resolveBookmark(key);
  if (!url) return std::nullopt;
  std::lock_guard guard(lock_);
  // Two callers may have resolved at once; the first one recorded wins.
  return activeScopedURLs_.emplace(key, *url).first->second;
}

std::vector<std::filesystem::path> ZarnSecurityBookmarkStore::startAccessingAllSavedBookmarks() {
  auto urls = resolveAllBookmarks();
  std::lock_guard guard(lock_);
  // Entries already active are left as they are, because emplace does not overwrite.
  for (auto& url : urls) activeScopedURLs_.emplace(paths::normalized(url.string()), url);
  return urls;
}

// Forgets the active location only; the saved bookmark stays and can be started again.
void ZarnSecurityBookmarkStore::stopAccessing(std::string_view path) {
  std::lock_guard guard(lock_);
  activeScopedURLs_.erase(paths::normalized(path));
}

void ZarnSecurityBookmarkStore::stopAccessingAll() {
  std::lock_guard guard(lock_);
  activeScopedURLs_.clear();
}

void ZarnSecurityBookmarkStore::removeBookmark(std::string_view path) {
  auto key = paths::normalized(path);
  // Must come before the guard below, since stopAccessing takes lock_ itself.
  stopAccessing(key);
  std::lock_guard guard(lock_);
  auto map = readMap();
  // Erases the spelling as given as well as the normalized key; erasing an absent key does
  // nothing.
  map.erase(std::string(path));
  map.erase(key);
  writeMap(map);
}

// Returns the keys, not the locations: after startAccessing, a key is the path that was asked for,
// even if its bookmark resolved elsewhere.
std::vector<std::string> ZarnSecurityBookmarkStore::activePaths() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> keys;
  for (auto& [key, url] : activeScopedURLs_) keys.push_back(key);
  return keys;
}

}  // namespace zarn
