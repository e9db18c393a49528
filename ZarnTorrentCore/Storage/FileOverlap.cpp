#include "ZarnTorrentCore/Storage/FileOverlap.h"

#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn {

FileOverlap::FileOverlap(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    const auto file = path.lexically_normal();
    files_.insert(file);
    for (auto folder = file.parent_path(); folder != folder.parent_path(); folder = folder.parent_path())
      folders_.insert(folder);
  }
}

std::optional<std::filesystem::path> FileOverlap::firstClash(const std::vector<std::filesystem::path>& others) const {
  for (const auto& path : others) {
    const auto file = path.lexically_normal();
    bool clash = files_.count(file) || folders_.count(file);
    for (auto folder = file.parent_path(); !clash && folder != folder.parent_path(); folder = folder.parent_path())
      clash = files_.count(folder) > 0;
    if (clash) return file;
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
