#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "ZarnTorrentCore/Metadata/PieceIndex.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn {

// Checks a run of consecutive pieces against their hashes straight from the files,
// for a recheck: one buffer for the whole run and each file opened once while the
// run stays in it, instead of an allocation and an open per piece. Blocking: runs
// on the blocking pool.
class PieceRangeChecker {
 public:
  // One flag per piece of [firstPiece, firstPiece + count): 1 when its bytes are all
  // there and match its hash. A missing, short, unsafe or unreadable file fails the
  // pieces it holds; nothing throws.
  static std::vector<std::uint8_t> check(const TorrentMetainfo& metainfo, const PieceStorageIO& storage,
                                         PieceIndex firstPiece, std::int64_t count);

  // After an unclean stop: the pieces `have` lacks that lie in a file written since
  // `since` (a second earlier, for the file system's coarse clock) are checked, and
  // those that verify are set; the others stay missing. Returns how many were checked.
  static std::int64_t addPiecesWrittenSince(const TorrentMetainfo& metainfo, const PieceStorageIO& storage,
                                            std::vector<bool>& have, std::filesystem::file_time_type since);
};

}  // namespace zarn
