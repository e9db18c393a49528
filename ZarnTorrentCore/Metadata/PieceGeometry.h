#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ZarnTorrentCore/Metadata/PieceIndex.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace zarn {

// Where a torrent's bytes sit: its pieces, the blocks a piece is fetched in, and
// the pieces and file slices a byte range covers. Every part of the program asks it
// instead of redoing `index * pieceLength`. The edge cases live here, once:
// - the last piece holds what is left of the torrent, so it may be short;
// - the last block of a piece holds what is left of the piece, so it may be short,
//   and a piece (even an empty one) has at least one block;
// - a zero-byte file covers no piece and yields no slice, wherever it sits;
// - a byte position past the end answers with the last piece.
class PieceGeometry {
 public:
  static constexpr std::int64_t blockSize = 16384;

  // A first and last piece, both included.
  struct PieceSpan {
    PieceIndex first;
    PieceIndex last;
    friend bool operator==(const PieceSpan&, const PieceSpan&) = default;
  };

  // Part of one file: its position in the file table, where in the file, how long.
  struct FileSlice {
    FileIndex fileIndex;
    std::int64_t offsetInFile = 0;
    std::int64_t length = 0;
    friend bool operator==(const FileSlice&, const FileSlice&) = default;
  };

  constexpr PieceGeometry(std::int64_t totalLength, std::int64_t pieceLength, std::int64_t pieceCount) noexcept
      : totalLength_(totalLength), pieceLength_(pieceLength), pieceCount_(pieceCount) {}
  static PieceGeometry of(const TorrentMetainfo& metainfo) noexcept {
    return {metainfo.totalLength, metainfo.pieceLength, metainfo.pieceCount()};
  }

  [[nodiscard]] constexpr std::int64_t totalLength() const noexcept { return totalLength_; }
  [[nodiscard]] constexpr std::int64_t pieceLength() const noexcept { return pieceLength_; }
  [[nodiscard]] constexpr std::int64_t pieceCount() const noexcept { return pieceCount_; }
  [[nodiscard]] constexpr bool contains(PieceIndex piece) const noexcept {
    return piece.raw() >= 0 && piece.raw() < pieceCount_;
  }
  [[nodiscard]] constexpr PieceIndex lastPiece() const noexcept { return PieceIndex(pieceCount_ - 1); }

  // The piece length, the last piece the rest; 0 for an index that names no piece.
  [[nodiscard]] constexpr std::int64_t pieceSize(PieceIndex piece) const noexcept {
    if (!contains(piece) || pieceLength_ < 1) return 0;
    if (piece < lastPiece()) return pieceLength_;
    const auto rest = totalLength_ % pieceLength_;
    return rest == 0 ? pieceLength_ : rest;
  }
  // The torrent-wide offset of the piece's first byte; the index must name a piece.
  [[nodiscard]] constexpr std::int64_t pieceStart(PieceIndex piece) const noexcept {
    return piece.raw() * pieceLength_;
  }
  // The piece holding the byte at `offset` (at least 0); past the end, the last piece.
  [[nodiscard]] constexpr PieceIndex pieceAt(std::int64_t offset) const noexcept {
    if (pieceLength_ < 1 || pieceCount_ < 1) return PieceIndex(0);
    return PieceIndex(std::min(std::max<std::int64_t>(offset, 0) / pieceLength_, pieceCount_ - 1));
  }
  // The pieces a file's bytes lie in; none for a zero-byte file.
  [[nodiscard]] constexpr std::optional<PieceSpan> filePieces(std::int64_t fileOffset,
                                                             std::int64_t fileLength) const noexcept {
    if (fileLength <= 0 || pieceLength_ < 1 || pieceCount_ < 1) return std::nullopt;
    PieceSpan span{PieceIndex(std::max<std::int64_t>(fileOffset / pieceLength_, 0)),
                   PieceIndex(std::min((fileOffset + fileLength - 1) / pieceLength_, pieceCount_ - 1))};
    if (span.first > span.last) return std::nullopt;
    return span;
  }

  // Blocks of a piece of `pieceSize` bytes: at least one, the last one short.
  [[nodiscard]] static constexpr std::int64_t blockCount(std::int64_t pieceSize) noexcept {
    return std::max<std::int64_t>(1, (pieceSize + blockSize - 1) / blockSize);
  }
  [[nodiscard]] static constexpr std::int64_t blockLength(std::int64_t pieceSize, std::int64_t block) noexcept {
    return std::max<std::int64_t>(0, std::min(blockSize, pieceSize - block * blockSize));
  }
  // Blocks of a full-length piece.
  [[nodiscard]] constexpr std::int64_t blocksPerPiece() const noexcept { return blockCount(pieceLength_); }

  // How many bytes two half-open ranges share.
  [[nodiscard]] static constexpr std::int64_t overlap(std::int64_t begin, std::int64_t end, std::int64_t otherBegin,
                                                      std::int64_t otherEnd) noexcept {
    return std::max<std::int64_t>(0, std::min(end, otherEnd) - std::max(begin, otherBegin));
  }

  // The slices of the files (contiguous, in offset order) that the torrent-wide
  // bytes [begin, end) lie in, in file order; zero-byte files yield none.
  static std::vector<FileSlice> fileSlices(const std::vector<TorrentFileDescriptor>& files, std::int64_t begin,
                                           std::int64_t end);

 private:
  std::int64_t totalLength_;
  std::int64_t pieceLength_;
  std::int64_t pieceCount_;
};

}  // namespace zarn
