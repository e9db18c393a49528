#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

// A v1+v2 torrent made by python3-libtorrent from files this test wrote: its file list
// holds padding entries (attr "p", ".pad/<length>") after every file that does not end
// on a piece boundary.
struct HybridTorrent {
  std::filesystem::path torrentPath;
  std::shared_ptr<const TorrentMetainfo> metainfo;
  std::vector<std::pair<std::string, Bytes>> files;  // path below the torrent's folder, content

  // The bytes the pieces cover: each file's content, zeros for padding.
  [[nodiscard]] Bytes pieceSpace() const {
    Bytes all;
    for (const auto& entry : metainfo->files) {
      if (entry.isPadding) {
        all.insert(all.end(), static_cast<std::size_t>(entry.length), std::uint8_t{0});
        continue;
      }
      const auto relative = entry.relativePath().substr(metainfo->name.size() + 1);
      for (const auto& [path, content] : files)
        if (path == relative) all.insert(all.end(), content.begin(), content.end());
    }
    return all;
  }
  [[nodiscard]] Bytes piece(std::int64_t index) const {
    const auto all = pieceSpace();
    const auto start = static_cast<std::size_t>(index * metainfo->pieceLength);
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(start),
                 all.begin() + static_cast<std::ptrdiff_t>(start + static_cast<std::size_t>(metainfo->pieceSize(index))));
  }

  // Whether every file is under `saveDirectory`/<name> with its content, and nothing
  // else is there (no padding, no ".pad" folder).
  [[nodiscard]] bool storedExactlyUnder(const std::filesystem::path& saveDirectory) const {
    const auto folder = saveDirectory / metainfo->name;
    std::size_t found = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      if (!it->is_directory()) ++found;
    if (error || found != files.size()) return false;
    for (const auto& [path, content] : files) {
      std::ifstream in(folder / path, std::ios::binary);
      if (!in || Bytes(std::istreambuf_iterator<char>(in), {}) != content) return false;
    }
    return true;
  }
};

// Writes `files` (paths below `parent`/`name`, lengths) with varied bytes and has
// python3-libtorrent make the torrent; nothing when it cannot.
inline std::optional<HybridTorrent> makeHybridTorrent(const std::filesystem::path& parent, const std::string& name,
                                                      const std::vector<std::pair<std::string, std::int64_t>>& files,
                                                      std::int64_t pieceLength,
                                                      const std::optional<std::string>& webSeed = std::nullopt) {
  HybridTorrent torrent;
  std::uint32_t x = 7;
  for (const auto& [path, length] : files) {
    Bytes content(static_cast<std::size_t>(length));
    for (auto& b : content) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    const auto file = parent / name / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                static_cast<std::streamsize>(content.size()));
    torrent.files.emplace_back(path, std::move(content));
  }
  torrent.torrentPath = parent / (name + ".torrent");
  std::vector<std::string> argv{"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/make_hybrid_torrent.py"),
                                parent.string(), name, torrent.torrentPath.string(), std::to_string(pieceLength)};
  if (webSeed) argv.push_back(*webSeed);
  if (runProgram(argv).exitCode != 0) return std::nullopt;
  std::ifstream in(torrent.torrentPath, std::ios::binary);
  const Bytes bytes(std::istreambuf_iterator<char>(in), {});
  torrent.metainfo = std::make_shared<const TorrentMetainfo>(TorrentMetainfo::parse(bytes));
  return torrent;
}

}  // namespace zarn::test
