#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// A torrent event sent to plug-ins: added, or completed (which carries the ratio).
struct TorrentPluginEvent {
  enum class Kind { torrentAdded, torrentCompleted };

  Kind kind = Kind::torrentAdded;
  std::string name;
  // 40 lower-case hexadecimal digits.
  std::string infoHashHex;
  std::string savePath;
  std::int64_t totalBytes = 0;
  // Meaningful for completed events only.
  double shareRatio = 0;
  TorrentCategory category = TorrentCategory::general;
  // Completed events: the files the torrent holds verified data in, which it wrote
  // itself (anything else in its folder may be the user's).
  std::vector<std::filesystem::path> verifiedFiles;

  static TorrentPluginEvent torrentAdded(std::string name, std::string infoHashHex, std::string savePath,
                                         std::int64_t totalBytes, TorrentCategory category) {
    return {Kind::torrentAdded, std::move(name), std::move(infoHashHex), std::move(savePath), totalBytes, 0,
            category, {}};
  }
  static TorrentPluginEvent torrentCompleted(std::string name, std::string infoHashHex, std::string savePath,
                                             std::int64_t totalBytes, double shareRatio, TorrentCategory category,
                                             std::vector<std::filesystem::path> verifiedFiles = {}) {
    return {Kind::torrentCompleted, std::move(name), std::move(infoHashHex), std::move(savePath), totalBytes,
            shareRatio, category, std::move(verifiedFiles)};
  }

  // Added events compare without their (unused) ratio.
  friend bool operator==(const TorrentPluginEvent& a, const TorrentPluginEvent& b) {
    return a.kind == b.kind && a.name == b.name && a.infoHashHex == b.infoHashHex && a.savePath == b.savePath &&
           a.totalBytes == b.totalBytes && a.category == b.category && a.verifiedFiles == b.verifiedFiles &&
           (a.kind == Kind::torrentAdded || a.shareRatio == b.shareRatio);
  }
};

}  // namespace zarn
