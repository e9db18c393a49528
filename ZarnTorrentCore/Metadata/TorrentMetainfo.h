#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"

namespace zarn {

class BencodeValue;

// One row of a torrent's file table.
struct TorrentFileDescriptor {
  std::int64_t id = 0;                      // position in the table, from 0
  std::vector<std::string> pathComponents;  // the torrent name first, each component already made safe
  std::int64_t length = 0;
  std::int64_t offset = 0;  // first byte within the concatenation of all files
  // A padding entry (`attr` holding "p") only aligns the next file to a piece: its bytes
  // are zeros that are hashed but never stored, listed or counted.
  bool isPadding = false;

  std::string relativePath() const;
  std::string fileName() const;  // last component, or "file-<id>" when there is none

  friend bool operator==(const TorrentFileDescriptor&, const TorrentFileDescriptor&) = default;
};

void to_json(Json& json, const TorrentFileDescriptor& file);
void from_json(const Json& json, TorrentFileDescriptor& file);

// A parsed and validated version 1 .torrent. Built only by parse / parseInfoDictionary,
// which guarantee: contiguous offsets, a total of at least one byte, one digest per piece,
// and path components that are safe to join under a save folder.
struct TorrentMetainfo {
  // One file's path in a form other than its row's `pathComponents`.
  struct SlotPath {
    std::size_t slot = 0;  // index into files
    std::vector<std::string> pathComponents;

    friend bool operator==(const SlotPath&, const SlotPath&) = default;
  };

  InfoHash infoHash;  // SHA-1 of rawInfoData
  std::string name;
  std::int64_t pieceLength = 0;  // 1024 ... 67108864
  std::vector<TorrentFileDescriptor> files;
  std::int64_t totalLength = 0;    // every byte the pieces cover, padding included
  std::int64_t paddingLength = 0;  // the part of totalLength that is padding
  bool isMultiFile = false;
  bool isPrivate = false;
  std::vector<std::vector<std::string>> trackerTiers;
  std::vector<std::string> webSeeds;
  std::optional<std::string> comment;
  std::optional<std::string> createdBy;
  std::optional<Date> creationDate;
  Bytes rawInfoData;  // the info dictionary exactly as received
  // The pieces' 20-byte digests are read where they stand in rawInfoData (pieceHash),
  // not kept a second time: this is where the first begins, and how many there are.
  std::size_t pieceHashesOffset = 0;
  std::size_t pieceHashCount = 0;
  // The torrent's own names, only for the files whose names were changed to be safe
  // (ascending slot); every other file is named by its `pathComponents`.
  std::vector<SlotPath> namedPaths;

  static constexpr std::int64_t minPieceLength = 1024;
  static constexpr std::int64_t maxPieceLength = 67108864;
  static constexpr std::size_t maxPathComponentBytes = 255;
  // The largest .torrent (or info dictionary) the core reads; anything bigger is refused unread.
  static constexpr std::int64_t maxTorrentFileBytes = 16 * 1024 * 1024;

  // Each throws TorrentError.
  static TorrentMetainfo parse(ByteView torrentData);
  static TorrentMetainfo parseInfoDictionary(ByteView rawInfoData, std::vector<std::vector<std::string>> trackerTiers,
                                             std::vector<std::string> webSeeds,
                                             std::optional<std::string> comment = std::nullopt,
                                             std::optional<std::string> createdBy = std::nullopt,
                                             std::optional<Date> creationDate = std::nullopt);
  // The one rule that makes a torrent-supplied name or path component safe to use on disk.
  static std::string sanitizePathComponent(std::string_view component);

  // Files whose path on disk was another before control characters in names were
  // replaced (they were kept inside the name then): where torrents restored from an
  // older run may have their data.
  std::vector<SlotPath> earlierDiskPaths() const;

  // A file's path exactly as the torrent names it, byte for byte: what a web seed
  // serves, while the disk holds the safe `pathComponents`.
  const std::vector<std::string>& namedPathComponents(std::size_t slot) const;

  // A complete .torrent; the info bytes are written verbatim, never re-encoded.
  Bytes serializedTorrentData() const;

  // The bytes of real files: what a user downloads, stores and sees as the size.
  std::int64_t contentLength() const { return totalLength - paddingLength; }
  std::int64_t pieceCount() const { return static_cast<std::int64_t>(pieceHashCount); }
  // The expected digest of piece `index` (< pieceCount()).
  SHA1Digest pieceHash(std::size_t index) const;
  std::int64_t pieceSize(std::int64_t index) const;
  std::vector<std::string> allTrackers() const;

  friend bool operator==(const TorrentMetainfo&, const TorrentMetainfo&) = default;

 private:
  // The checks and fields of a decoded info dictionary, whose bytes are `rawInfo`.
  static void readInfoDictionary(TorrentMetainfo& meta, const BencodeValue& info, Bytes rawInfo);
};

}  // namespace zarn
