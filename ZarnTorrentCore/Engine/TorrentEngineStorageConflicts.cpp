#include <set>

#include "ZarnTorrentCore/Engine/TorrentEngine.h"

namespace zarn {

// Two torrents writing one file corrupt each other while both report their pieces
// verified, and removing one with its data deletes the other's file.
Task<std::optional<std::string>> TorrentEngine::overlappingTorrent(
    std::string key, std::vector<std::filesystem::path> paths, std::optional<std::vector<std::string>> candidates) {
  if (paths.empty()) co_return std::nullopt;
  std::set<std::filesystem::path> files, folders;
  for (const auto& path : paths) {
    const auto file = path.lexically_normal();
    files.insert(file);
    for (auto folder = file.parent_path(); folder != folder.parent_path(); folder = folder.parent_path())
      folders.insert(folder);
  }
  const auto others = candidates ? *candidates : sessionOrder_;
  for (const auto& other : others) {
    if (other == key) continue;
    auto found = sessions_.find(other);
    if (found == sessions_.end()) continue;
    auto session = found->second;
    for (const auto& path : co_await session->filePaths()) {
      const auto file = path.lexically_normal();
      bool clash = files.count(file) || folders.count(file);
      for (auto folder = file.parent_path(); !clash && folder != folder.parent_path(); folder = folder.parent_path())
        clash = files.count(folder) > 0;
      if (!clash) continue;
      const auto snapshot = co_await session->snapshot(0);
      co_return "its files would overlap those of '" + snapshot.name + "' (" + other.substr(0, 8) + "\u2026) at " +
          file.string();
    }
  }
  co_return std::nullopt;
}

Task<bool> TorrentEngine::holdIfOverlapping(std::string key, std::shared_ptr<TorrentSwarmSession> session,
                                            std::optional<std::vector<std::string>> candidates) {
  auto conflict = co_await overlappingTorrent(key, co_await session->filePaths(), std::move(candidates));
  if (!conflict) co_return false;
  co_await session->holdForStorageConflict("Not started: " + *conflict + ". Move it to another folder.");
  co_return true;
}

}  // namespace zarn
