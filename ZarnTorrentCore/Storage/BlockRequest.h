#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ZarnTorrentCore/Metadata/PieceIndex.h"

namespace zarn {

// One requested block: its piece, its byte offset inside the piece and its length.
struct BlockRequest {
  PieceIndex pieceIndex;
  std::int64_t begin = 0;
  std::int64_t length = 0;

  friend bool operator==(const BlockRequest&, const BlockRequest&) = default;
};

struct BlockRequestHash {
  std::size_t operator()(const BlockRequest& r) const noexcept {
    auto h = std::hash<PieceIndex>{}(r.pieceIndex);
    h ^= std::hash<std::int64_t>{}(r.begin) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::int64_t>{}(r.length) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

}  // namespace zarn

template <>
struct std::hash<zarn::BlockRequest> : zarn::BlockRequestHash {};
