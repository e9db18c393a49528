#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/UserDefaults.h"

namespace zarn {

// Keeps chosen files and folders reachable across restarts, keyed by their
// normalized path in the user defaults, and tracks which of them have access
// started so each is started once and stopped once. Linux needs no grant to
// reach a path, so starting access always succeeds; what remains is the
// bookkeeping and noticing that an item moved. Every operation may be called
// from any thread.
class ZarnSecurityBookmarkStore {
 public:
  static constexpr const char* kStorageKey = "com.halvorn.zarntorrent.bookmarks";

  ZarnSecurityBookmarkStore(std::string storageKey, ZarnUserDefaults defaults);

  // Throws std::system_error when the item cannot be bookmarked (it does not exist).
  void saveBookmark(const std::filesystem::path& url);
  [[nodiscard]] bool hasBookmark(std::string_view path) const;
  [[nodiscard]] std::vector<std::string> savedPaths() const;
  // Renews a stale bookmark on the way (stored under the item's current path).
  std::optional<std::filesystem::path> resolveBookmark(std::string_view path);
  std::vector<std::filesystem::path> resolveAllBookmarks();

  std::optional<std::filesystem::path> startAccessing(std::string_view path);
  std::vector<std::filesystem::path> startAccessingAllSavedBookmarks();
  void stopAccessing(std::string_view path);
  void stopAccessingAll();
  void removeBookmark(std::string_view path);
  [[nodiscard]] std::vector<std::string> activePaths() const;

  template <typename F>
  static auto withScopedAccess(const std::filesystem::path& url, F&& operation) -> decltype(operation()) {
    // Access to a path needs no start or stop here.
    (void)url;
    return operation();
  }

 private:
  using StoredMap = std::map<std::string, std::string>;  // normalized path -> base64 bookmark
  StoredMap readMap() const;
  void writeMap(const StoredMap& map);
  void store(const std::string& key, const std::string& bookmark);
  std::optional<std::filesystem::path> resolveStored(const std::string& bookmark);

  std::string storageKey_;
  ZarnUserDefaults defaults_;
  mutable std::mutex lock_;
  std::map<std::string, std::filesystem::path> activeScopedURLs_;
};

}  // namespace zarn
