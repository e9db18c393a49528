#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/TorrentSnapshot.h"

namespace zarn {

// What a caller hands the engine to add one torrent. The .torrent data wins over the
// magnet link when both are given; the engine rejects a request with neither.
struct AddTorrentRequest {
  std::optional<Bytes> torrentData;
  std::optional<std::string> magnetURI;
  std::filesystem::path saveDirectory;
  TorrentCategory category = TorrentCategory::general;
  std::map<std::int64_t, FilePriority> filePriorities;  // by 0-based file index
  bool sequentialDownload = false;
  bool startImmediately = true;
};

}  // namespace zarn
