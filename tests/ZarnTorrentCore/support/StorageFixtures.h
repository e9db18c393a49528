/*
 * Builds small torrents whose content can be made again from a seed, and puts them on disk for
 * storage and swarm tests. The content is generated first, hashed piece by piece into an info
 * dictionary, then encoded and parsed, so the metainfo comes from the real parser and matches the
 * bytes kept beside it. A separate helper plants a FIFO in place of a file, with a watchdog thread
 * that frees an open stuck on it.
 */
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace zarn::test {

struct FileSpec {
  std::vector<std::string> path;  // below the torrent's folder
  std::int64_t length;
};

// Deterministic torrent content with the metainfo that describes it.
struct SampleTorrent {
  Bytes content;
  std::shared_ptr<const TorrentMetainfo> metainfo;

  // The index must lie within the torrent, as no bounds are checked here. The size comes from the
  // metainfo because the last piece may be shorter than the rest.
  [[nodiscard]] Bytes piece(std::int64_t index) const {
    auto start = static_cast<std::size_t>(index * metainfo->pieceLength);
    auto size = static_cast<std::size_t>(metainfo->pieceSize(index));
    return Bytes(content.begin() + static_cast<std::ptrdiff_t>(start),
                 content.begin() + static_cast<std::ptrdiff_t>(start + size));
  }
};

// A multi-file torrent when `files` has more than one entry or `multiFile` is set.
inline SampleTorrent makeSampleTorrent(const std::string& name, const std::vector<FileSpec>& files,
                                       std::int64_t pieceLength, bool multiFile = true, std::uint32_t seed = 1) {
  std::int64_t total = 0;
  for (const auto& f : files) total += f.length;
  Bytes content(static_cast<std::size_t>(total));
  // The multiplier is odd, so different seeds give different starting states in wrapping 32-bit
  // arithmetic.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : content) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short cycles.
    b = static_cast<std::uint8_t>(x >> 24);
  }
  Bytes pieces;
  // 40000 bytes in pieces of 16384 are hashed as 16384, 16384 and 7232 bytes, giving three digests
  // of 20 bytes. With no content the loop does not run and the piece string stays empty.
  for (std::int64_t off = 0; off < total; off += pieceLength) {
    auto len = std::min(pieceLength, total - off);
    auto digest = sha1(ByteView(content.data() + off, static_cast<std::size_t>(len)));
    pieces.insert(pieces.end(), digest.begin(), digest.end());
  }
  std::map<std::string, BencodeValue> info{{"name", BencodeValue::string(name)},
                                           {"piece length", BencodeValue::integer(pieceLength)},
                                           {"pieces", BencodeValue::bytes(pieces)}};
  // This flag alone picks the layout. Without it the lengths are summed into a single "length" and
  // the paths in the specs go unused.
  if (multiFile) {
    BencodeValue::List list;
    for (const auto& f : files) {
      BencodeValue::List path;
      for (const auto& c : f.path) path.push_back(BencodeValue::string(c));
      list.push_back(BencodeValue::dictionary(std::map<std::string, BencodeValue>{
          {"length", BencodeValue::integer(f.length)}, {"path", BencodeValue::list(path)}}));
    }
    info["files"] = BencodeValue::list(list);
  } else {
    info["length"] = BencodeValue::integer(total);
  }
  auto torrent = BencodeValue::dictionary(std::map<std::string, BencodeValue>{
      {"announce", BencodeValue::string("http://127.0.0.1:1/announce")},
      {"info", BencodeValue::dictionary(info)}});
  auto bytes = BencodeEncoder::encode(torrent);
  return SampleTorrent{std::move(content), std::make_shared<const TorrentMetainfo>(TorrentMetainfo::parse(bytes))};
}

// Writes a sample torrent's files below `saveDirectory`, as a seed holds them.
inline void writeSampleFiles(const SampleTorrent& sample, const std::filesystem::path& saveDirectory) {
  for (const auto& file : sample.metainfo->files) {
    auto path = saveDirectory;
    for (const auto& component : file.pathComponents) path /= component;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    // The offset counts from the start of the whole content, where the files lie one after
    // another, so a piece can span two of them.
    out.write(reinterpret_cast<const char*>(sample.content.data()) + file.offset, file.length);
  }
}
// Puts a FIFO where a torrent file belongs. Should an open of it block, the watchdog
// opens the write end after a generous wait, so the test fails instead of hanging.
class PlantedFifo {
 public:
  explicit PlantedFifo(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_.parent_path());
    // mkfifo fails on a path that already exists, so a file left there has to go first.
    std::filesystem::remove(path_);
    ::mkfifo(path_.c_str(), 0644);
    watchdog_ = std::thread([this] {
      // 400 waits of 50 ms make about 20 seconds. Sleeping in short steps lets the destructor end
      // the thread soon after it sets the flag.
      for (int i = 0; i < 400 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (done_) return;
      blocked_ = true;
      // Repeated until destruction, since code under test may open the FIFO again after being
      // released once.
      while (!done_) {
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~PlantedFifo() {
    // The flag has to be set before the join, or the watchdog would never leave its loop.
    done_ = true;
    watchdog_.join();
  }
  // The watchdog thread holds a pointer to this object, so it must not be copied.
  PlantedFifo(const PlantedFifo&) = delete;
  PlantedFifo& operator=(const PlantedFifo&) = delete;

  // True once an open had to be released by the watchdog.
  [[nodiscard]] bool blockedAnOpen() const { return blocked_; }

 private:
  std::filesystem::path path_;
  std::atomic<bool> done_{false};
  std::atomic<bool> blocked_{false};
  std::thread watchdog_;
};

}  // namespace zarn::test
