#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// What a caller hands the engine to add one torrent.
struct AddTorrentRequest {
  enum class Source { torrentData, magnetURI };

  std::optional<Bytes> torrentData;
  std::optional<std::string> magnetURI;
  std::filesystem::path saveDirectory;
  TorrentCategory category = TorrentCategory::general;
  std::map<std::int64_t, FilePriority> filePriorities;  // by 0-based file index
  bool sequentialDownload = false;
  bool startImmediately = true;

  // What the torrent is added from: the .torrent data when present (the magnet link is
  // then ignored), else the magnet link; with neither, TorrentError::invalidMetainfo.
  Source source() const {
    if (torrentData) return Source::torrentData;
    if (magnetURI) return Source::magnetURI;
    throw TorrentError::invalidMetainfo("Provide either .torrent file data or a magnet URI");
  }
};

}  // namespace zarn
