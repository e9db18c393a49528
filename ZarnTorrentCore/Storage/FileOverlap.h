#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Storage/PathIdentity.h"

namespace zarn {

// Where one torrent's files would take another's: two torrents writing one file
// corrupt each other while both report their pieces verified, and removing one with
// its data deletes the other's file. A clash is the same file, or a file where the
// other needs a folder (either way round). Given a PathIdentity, paths are compared by
// where they lead on disk, so a save folder reached through a link or a bind mount
// meets the same folder named plainly; that looks at the disk, so it runs on the pool.
class FileOverlap {
 public:
  struct Clash {
    std::filesystem::path file;  // as given, normalised
    std::string owner;  // whose paths it clashes with, as given to `add`
  };

  explicit FileOverlap(PathIdentity* identity = nullptr) : identity_(identity) {}
  explicit FileOverlap(const std::vector<std::filesystem::path>& paths, PathIdentity* identity = nullptr);
  // Adds the paths of another torrent, `owner`: one index answers for many torrents, so
  // checking n torrents against each other costs their files, not n squared.
  void add(const std::vector<std::filesystem::path>& paths, const std::string& owner);
  // The first of `others` that clashes with these paths; none when clear.
  [[nodiscard]] std::optional<std::filesystem::path> firstClash(const std::vector<std::filesystem::path>& others) const;
  [[nodiscard]] std::optional<Clash> firstClashWithOwner(const std::vector<std::filesystem::path>& others) const;

  // Where the torrent's files are under `saveDirectory`; unsafe paths, which are never
  // written, are left out.
  static std::vector<std::filesystem::path> filePaths(const TorrentMetainfo& metainfo,
                                                      const std::filesystem::path& saveDirectory);
  // What the user reads of a clash with the torrent `otherName`, whose key is `otherKey`.
  static std::string describe(const std::string& otherName, const std::string& otherKey,
                              const std::filesystem::path& file);

 private:
  [[nodiscard]] std::filesystem::path key(const std::filesystem::path& path) const;

  PathIdentity* identity_ = nullptr;
  // Each normalised path, by its text (cheaper to compare than a path's parts), with the
  // first owner that added it.
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> folders_;
};

}  // namespace zarn
