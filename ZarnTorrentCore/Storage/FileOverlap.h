#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace zarn {

// Where one torrent's files would take another's: two torrents writing one file
// corrupt each other while both report their pieces verified, and removing one with
// its data deletes the other's file. A clash is the same file, or a file where the
// other needs a folder (either way round).
class FileOverlap {
 public:
  explicit FileOverlap(const std::vector<std::filesystem::path>& paths);
  // The first of `others` that clashes with these paths; none when clear.
  [[nodiscard]] std::optional<std::filesystem::path> firstClash(const std::vector<std::filesystem::path>& others) const;

  // Where the torrent's files are under `saveDirectory`; unsafe paths, which are never
  // written, are left out.
  static std::vector<std::filesystem::path> filePaths(const TorrentMetainfo& metainfo,
                                                      const std::filesystem::path& saveDirectory);
  // What the user reads of a clash with the torrent `otherName`, whose key is `otherKey`.
  static std::string describe(const std::string& otherName, const std::string& otherKey,
                              const std::filesystem::path& file);

 private:
  std::set<std::filesystem::path> files_;
  std::set<std::filesystem::path> folders_;
};

}  // namespace zarn
