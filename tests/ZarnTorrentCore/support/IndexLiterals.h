#pragma once

#include "ZarnTorrentCore/Metadata/PieceIndex.h"

namespace zarn::test {

// `3_piece` and `1_file` for the indexes written out in tests.
consteval PieceIndex operator""_piece(unsigned long long raw) {
  return PieceIndex(static_cast<std::int64_t>(raw));
}
consteval FileIndex operator""_file(unsigned long long raw) {
  return FileIndex(static_cast<std::int64_t>(raw));
}

}  // namespace zarn::test
