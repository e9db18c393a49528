#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Storage/FileOverlap.h"

namespace zarn {

namespace {

std::string heldForOverlapText(const std::string& conflict) {
  return "Not started: " + conflict + ". Move it to another folder.";
}

}  // namespace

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
  co_await session->holdForStorageConflict(heldForOverlapText(*conflict));
  co_return true;
}

Task<void> TorrentEngine::holdOverlappingRestored(
    std::vector<std::pair<std::string, std::shared_ptr<TorrentSwarmSession>>> byPriority) {
  FileOverlap kept;
  std::map<std::string, std::shared_ptr<TorrentSwarmSession>> keptSessions;
  for (auto& [key, session] : byPriority) {
    auto paths = co_await session->filePaths();
    const auto clash = kept.firstClashWithOwner(paths);
    if (!clash) {
      kept.add(paths, key);
      keptSessions.emplace(key, std::move(session));
      continue;
    }
    const auto snapshot = co_await keptSessions.at(clash->owner)->snapshot(0);
    co_await session->holdForStorageConflict(
        heldForOverlapText(FileOverlap::describe(snapshot.name, clash->owner, clash->file)));
  }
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
