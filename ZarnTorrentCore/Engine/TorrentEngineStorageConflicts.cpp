#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Storage/FileOverlap.h"

namespace zarn {

Task<std::optional<std::string>> TorrentEngine::overlappingTorrent(
    std::string key, std::vector<std::filesystem::path> paths, std::optional<std::vector<std::string>> candidates) {
  if (paths.empty()) co_return std::nullopt;
  const FileOverlap overlap(paths);
  const auto others = candidates ? *candidates : sessionOrder_;
  for (const auto& other : others) {
    if (other == key) continue;
    auto found = sessions_.find(other);
    if (found == sessions_.end()) continue;
    auto session = found->second;
    const auto clash = overlap.firstClash(co_await session->filePaths());
    if (!clash) continue;
    const auto snapshot = co_await session->snapshot(0);
    co_return FileOverlap::describe(snapshot.name, other, *clash);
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

Task<std::optional<std::string>> TorrentEngine::metadataStorageConflict(std::weak_ptr<TorrentEngine> weak,
                                                                       std::string infoHashHex,
                                                                       std::vector<std::filesystem::path> paths) {
  auto engine = weak.lock();
  if (!engine) co_return std::nullopt;
  auto ask = [engine, key = std::move(infoHashHex), paths = std::move(paths)] {
    return engine->overlappingTorrent(key, paths, std::nullopt);
  };
  auto answer = engine->onStrand(std::move(ask));
  co_return co_await std::move(answer);
}

}  // namespace zarn
