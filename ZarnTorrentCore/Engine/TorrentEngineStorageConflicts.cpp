/*
 * Finds torrents that would write to the same files as another torrent, or to one file twice, and
 * puts them on hold with a message. A single torrent is checked by overlappingTorrent, which also
 * answers metadataStorageConflict; a whole list is checked in one pass by holdOverlappingRestored.
 * Both gather file paths by awaiting the sessions, compare them in a blocking job that owns its
 * copies of the data, and then go back to the sessions to word the result.
 */
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Storage/CaseClash.h"
#include "ZarnTorrentCore/Storage/FileOverlap.h"

namespace zarn {

namespace {

std::string heldForOverlapText(const std::string& conflict) {
  // The conflict lands mid-sentence, so it must come without a closing full stop.
  return "Not started: " + conflict + ". Move it to another folder.";
}

using KeyedPaths = std::vector<std::pair<std::string, std::vector<std::filesystem::path>>>;

// A clash found by the checks below: whose files, and where; or two of the torrent's own
// files that are one in its folder.
struct FoundClash {
  // Key of the other torrent. It stays empty when `own` is set, so readers test `own` first.
  std::string owner{};
  std::filesystem::path file{};
  std::optional<CaseClash> own{};
};

}  // namespace

Task<std::optional<std::string>> TorrentEngine::overlappingTorrent(
    std::string key, std::vector<std::filesystem::path> paths, std::optional<std::vector<std::string>> candidates) {
  if (paths.empty()) co_return std::nullopt;
  // A copy, because the loop suspends at each session and the order may change meanwhile. No
  // candidates means the whole session order; an empty list means there is nothing to compare
  // with.
  const auto others = candidates ? *candidates : sessionOrder_;
  KeyedPaths otherPaths;
  for (const auto& other : others) {
    // Without this a torrent already in the order would clash with itself.
    if (other == key) continue;
    auto found = sessions_.find(other);
    if (found == sessions_.end()) continue;
    // A reference of our own keeps the session alive across the await, even if it leaves
    // sessions_.
    auto session = found->second;
    otherPaths.emplace_back(other, co_await session->filePaths());
  }
  // Where the paths lead is read from the disk, so the comparison runs on the pool.
  auto compare = [paths = std::move(paths), otherPaths = std::move(otherPaths)]() -> std::optional<FoundClash> {
    if (auto own = firstCaseClash(paths)) return FoundClash{{}, {}, std::move(own)};
    PathIdentity identity;
    const FileOverlap overlap(paths, &identity);
    for (const auto& [other, files] : otherPaths) {
      if (auto clash = overlap.firstClash(files)) return FoundClash{other, std::move(*clash)};
    }
    return std::nullopt;
  };
  const auto clash = co_await runBlocking(std::move(compare));
  if (!clash) co_return std::nullopt;
  if (clash->own) co_return describeCaseClash(*clash->own);
  // The session may have gone while the pool worked; its key then serves as the name.
  std::string name = clash->owner;
  if (auto found = sessions_.find(clash->owner); found != sessions_.end()) {
    auto session = found->second;
    name = (co_await session->snapshot(0)).name;
  }
  co_return FileOverlap::describe(name, clash->owner, clash->file);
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
  KeyedPaths all;
  all.reserve(byPriority.size());
  for (auto& [key, session] : byPriority) all.emplace_back(key, co_await session->filePaths());
  // Each session's clash with an earlier one that was kept, by its place in `byPriority`.
  auto compare = [all = std::move(all)] {
    PathIdentity identity;
    FileOverlap kept(&identity);
    std::vector<std::pair<std::size_t, FoundClash>> held;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto& [key, paths] = all[i];
      if (auto own = firstCaseClash(paths)) {
        held.emplace_back(i, FoundClash{{}, {}, std::move(own)});
        continue;
      }
      if (auto clash = kept.firstClashWithOwner(paths)) {
        held.emplace_back(i, FoundClash{std::move(clash->owner), std::move(clash->file)});
        continue;
      }
      // Only a torrent without a clash joins the kept set. If B clashes with A, and C only with B,
      // then B is held and C is kept, since a held torrent's files block nobody.
      kept.add(paths, key);
    }
    return held;
  };
  const auto held = co_await runBlocking(std::move(compare));
  std::map<std::string, std::shared_ptr<TorrentSwarmSession>> byKey(byPriority.begin(), byPriority.end());
  for (const auto& [index, clash] : held) {
    if (clash.own) {
      co_await byPriority[index].second->holdForStorageConflict(heldForOverlapText(describeCaseClash(*clash.own)));
      continue;
    }
    const auto snapshot = co_await byKey.at(clash.owner)->snapshot(0);
    co_await byPriority[index].second->holdForStorageConflict(
        heldForOverlapText(FileOverlap::describe(snapshot.name, clash.owner, clash.file)));
  }
}

Task<std::optional<std::string>> TorrentEngine::metadataStorageConflict(std::weak_ptr<TorrentEngine> weak,
                                                                       std::string infoHashHex,
                                                                       std::vector<std::filesystem::path> paths) {
  auto engine = weak.lock();
  if (!engine) co_return std::nullopt;
  // The job holds the engine and runs on its strand, where overlappingTorrent can read sessions_.
  // Passing nullopt compares against the whole session order.
  auto ask = [engine, key = std::move(infoHashHex), paths = std::move(paths)] {
    return engine->overlappingTorrent(key, paths, std::nullopt);
  };
  auto answer = engine->onStrand(std::move(ask));
  co_return co_await std::move(answer);
}

}  // namespace zarn
