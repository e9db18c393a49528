#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace zarn {

struct TorrentCreationOptions {
  std::filesystem::path sourceURL;  // the file or folder to share
  std::vector<std::string> trackers;  // one tier each, in order
  std::vector<std::string> webSeeds;
  std::string comment;  // empty means none
  bool isPrivate = false;
  std::optional<std::int64_t> pieceLengthOverride;
};

struct TorrentCreationResult {
  Bytes torrentData;
  TorrentMetainfo metainfo;
  std::string magnetURI;
};

// Makes a version 1 .torrent from a file or folder. Writes nothing to disk.
class TorrentCreator {
 public:
  using ProgressCallback = std::function<void(double fraction)>;

  static std::int64_t recommendedPieceLength(std::int64_t totalBytes);

  // Runs the whole creation on the blocking pool. Throws TorrentError, std::system_error /
  // std::filesystem::filesystem_error for file errors, and asio's operation_aborted when
  // `stop` is requested (checked before every file and after every piece).
  // The progress callback runs on the pool thread.
  static Task<TorrentCreationResult> create(TorrentCreationOptions options, ProgressCallback onProgress = {},
                                            std::stop_token stop = {});
  // The same work on the calling thread.
  static TorrentCreationResult createBlocking(const TorrentCreationOptions& options,
                                              const ProgressCallback& onProgress = {}, std::stop_token stop = {});
};

}  // namespace zarn
