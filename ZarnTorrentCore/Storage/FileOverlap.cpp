/*
 * Tells whether one set of files would collide on disk with another, with in-memory lookups only,
 * unless a PathIdentity is set. `add` turns each path into a key and records it in `files_`, and
 * the folders above it in `folders_`. `firstClashWithOwner` makes its keys the same way, so both
 * sides must go through `key` to be comparable. `filePaths` supplies the paths for a torrent.
 */
#include "ZarnTorrentCore/Storage/FileOverlap.h"

#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn {

FileOverlap::FileOverlap(const std::vector<std::filesystem::path>& paths, PathIdentity* identity)
    : identity_(identity) {
  add(paths, {});
}

std::filesystem::path FileOverlap::key(const std::filesystem::path& path) const {
  return (identity_ ? identity_->of(path) : path).lexically_normal();
}

void FileOverlap::add(const std::vector<std::filesystem::path>& paths, const std::string& owner) {
  for (const auto& path : paths) {
    const auto file = key(path);
    files_.emplace(file.native(), owner);
    // The root is its own parent, which ends the walk, so it is never recorded. "/d/a/b" adds
    // "/d/a" and "/d".
    for (auto folder = file.parent_path(); folder != folder.parent_path(); folder = folder.parent_path())
      if (!folders_.emplace(folder.native(), owner).second) break;  // its parents are in already
  }
}

std::optional<std::filesystem::path> FileOverlap::firstClash(const std::vector<std::filesystem::path>& others) const {
  auto clash = firstClashWithOwner(others);
  if (!clash) return std::nullopt;
  return std::move(clash->file);
}

std::optional<FileOverlap::Clash> FileOverlap::firstClashWithOwner(
    const std::vector<std::filesystem::path>& others) const {
  // The pointer aims into the map's own value, so it is good for as long as the index stays
  // unchanged.
  auto ownerIn = [](const std::map<std::string, std::string>& paths,
                    const std::filesystem::path& path) -> const std::string* {
    auto found = paths.find(path.native());
    return found == paths.end() ? nullptr : &found->second;
  };
  for (const auto& path : others) {
    const auto file = key(path);
    // With "/d/a/b" indexed, "/d/a/b" is the same file, "/d/a" is found among the folders, and
    // "/d/a/b/c" is caught by the walk up its parents. "/d/a/x" clashes with nothing.
    const std::string* owner = ownerIn(files_, file);
    if (!owner) owner = ownerIn(folders_, file);
    for (auto folder = file.parent_path(); !owner && folder != folder.parent_path(); folder = folder.parent_path())
      owner = ownerIn(files_, folder);
    if (owner) return Clash{path.lexically_normal(), *owner};
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> FileOverlap::filePaths(const TorrentMetainfo& metainfo,
                                                          const std::filesystem::path& saveDirectory) {
  std::vector<std::filesystem::path> paths;
  const PieceStorageIO storage(saveDirectory);
  for (const auto& file : metainfo.files) {
    if (file.isPadding) continue;  // never on disk, and alike in many torrents
    try {
      paths.push_back(storage.resolvedURL(file));
    } catch (const TorrentError&) {
    }
  }
  return paths;
}

std::string FileOverlap::describe(const std::string& otherName, const std::string& otherKey,
                                  const std::filesystem::path& file) {
  return "its files would overlap those of '" + otherName + "' (" + otherKey.substr(0, 8) + "\u2026) at " +
         file.string();
}

}  // namespace zarn
