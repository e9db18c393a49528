#pragma once

#include <cstdint>

#include "ZarnKit/Foundation/StrongIndex.h"

namespace zarn {

// A piece's position in the torrent, from 0.
using PieceIndex = StrongIndex<struct PieceIndexTag, std::int64_t>;
// A file's position in the metainfo's file table, from 0 (not its persisted id).
using FileIndex = StrongIndex<struct FileIndexTag, std::int64_t>;

}  // namespace zarn
