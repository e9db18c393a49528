#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace zarn {

// The blocking file work of a storage move: a torrent's files go from one save
// folder to another without ever replacing what is at the destination. Run on the
// blocking pool; the swarm session decides when.
class TorrentFileMover {
 public:
  struct Outcome {
    std::optional<std::string> existingAtDestination;  // set when the move was refused
    std::int64_t files = 0;
    std::int64_t bytes = 0;
  };

  // Lexically normal and absolute, without a trailing separator (except for the root itself).
  static std::filesystem::path standardizedPath(const std::filesystem::path& path);
  // The folder of a multi-file torrent under `saveDirectory`, standardized; none
  // for a single file, or for a name that cannot be made safe.
  static std::optional<std::filesystem::path> torrentFolder(const TorrentMetainfo& metainfo,
                                                            const std::filesystem::path& saveDirectory);
  // Whether `path` is `folder` or lies inside it; both standardized.
  static bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

  // Checks every target first, so a refusal leaves both folders exactly as they
  // were; a failure part way puts back what already moved. The old torrent folder
  // goes afterwards only when nothing but empty folders is left in it.
  static Outcome moveFiles(const TorrentMetainfo& metainfo, const std::filesystem::path& source,
                           const std::filesystem::path& destination,
                           const std::optional<std::filesystem::path>& oldTorrentFolder);

  // Moves one file without ever replacing what is at `to`: a rename that refuses to
  // overwrite, else (another file system) an exclusive copy and the removal of the source.
  static void moveFileExclusive(const std::filesystem::path& from, const std::filesystem::path& to);
  // Copies a regular file to a path that must not exist yet (O_EXCL), flushed to disk
  // before it counts as done. A partial copy is removed; nothing else is touched.
  static void copyFileExclusive(const std::filesystem::path& from, const std::filesystem::path& to);
};

}  // namespace zarn
