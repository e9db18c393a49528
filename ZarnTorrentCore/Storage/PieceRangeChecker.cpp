/*
 * Hashes pieces directly from the files on disk and reports which ones match the metainfo. The
 * range check walks the pieces in order, gathers each one's bytes from its file slices into a
 * shared buffer and compares the SHA-1. The recovery pass picks candidates by file modification
 * time, groups neighbours into runs and hands each run to the range check. It only turns flags on,
 * so a piece already marked as had is neither read again nor cleared.
 */
#include "ZarnTorrentCore/Storage/PieceRangeChecker.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnTorrentCore/Metadata/PieceGeometry.h"

namespace zarn {

std::vector<std::uint8_t> PieceRangeChecker::check(const TorrentMetainfo& metainfo, const PieceStorageIO& storage,
                                                   PieceIndex firstPiece, std::int64_t count) {
  const auto geometry = PieceGeometry::of(metainfo);
  // The range is clipped to the torrent: with 10 pieces, first piece 8 and count 5 give end 10 and
  // two results. A negative count, or a start past the end, gives an empty result.
  const PieceIndex end(std::min(firstPiece.raw() + std::max<std::int64_t>(count, 0), metainfo.pieceCount()));
  std::vector<std::uint8_t> results(static_cast<std::size_t>(std::max<std::int64_t>(end - firstPiece, 0)), 0);
  if (results.empty()) return results;
  // Not zeroed: a piece is hashed only when every one of its bytes was read.
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<std::size_t>(metainfo.pieceLength)]);
  std::optional<FileIndex> openFile;
  std::filesystem::path openPath;
  FileDescriptor fd;
  for (auto piece = firstPiece; piece < end; ++piece) {
    try {
      const auto size = geometry.pieceSize(piece);
      const auto start = geometry.pieceStart(piece);
      bool complete = true;
      std::int64_t position = 0;
      for (const auto& slice : PieceGeometry::fileSlices(metainfo.files, start, start + size)) {
        if (metainfo.files[slice.fileIndex.slot()].isPadding) {  // hashed as zeros, never on disk
          std::fill_n(buffer.get() + position, slice.length, std::uint8_t{0});
          position += slice.length;
          continue;
        }
        // The index is remembered even when the open fails, so later pieces in that file fail on
        // the empty descriptor without another attempt.
        if (openFile != slice.fileIndex) {
          openFile = slice.fileIndex;
          openPath = storage.resolvedURL(metainfo.files[slice.fileIndex.slot()]);
          fd.reset(storage.openContained(openPath, false));
        }
        if (!fd || !PieceStorageIO::readFully(fd.get(), buffer.get() + position, slice.length, slice.offsetInFile,
                                              openPath)) {
          complete = false;
          break;
        }
        position += slice.length;
      }
      // Slices that fall short of the piece would leave an earlier piece's bytes in the reused
      // buffer, so the filled length must match before hashing.
      if (complete && position == size) {
        const auto digest = sha1(ByteView(buffer.get(), static_cast<std::size_t>(size)));
        results[static_cast<std::size_t>(piece - firstPiece)] = digest == metainfo.pieceHash(piece.slot()) ? 1 : 0;
      }
    } catch (...) {
      // An unsafe path or a failed read: the piece is not had; the next file opens afresh.
      openFile.reset();
      fd.reset();
    }
  }
  return results;
}

std::int64_t PieceRangeChecker::addPiecesWrittenSince(const TorrentMetainfo& metainfo, const PieceStorageIO& storage,
                                                      std::vector<bool>& have, std::filesystem::file_time_type since) {
  const auto n = metainfo.pieceCount();
  if (static_cast<std::int64_t>(have.size()) != n || metainfo.pieceLength <= 0) return 0;
  const auto cutoff = since - std::chrono::seconds(1);
  std::vector<bool> candidates(have.size(), false);
  for (const auto& file : metainfo.files) {
    // An empty file holds no bytes, yet the division below would still give it a piece.
    if (file.length <= 0) continue;
    std::error_code error;
    std::filesystem::file_time_type written;
    try {
      written = std::filesystem::last_write_time(storage.resolvedURL(file), error);
    } catch (const std::exception&) {
      continue;  // an unsafe path holds nothing of ours
    }
    if (error || written < cutoff) continue;
    const auto first = file.offset / metainfo.pieceLength;
    // The last byte decides the last piece: with piece length 100, offset 250 and length 100 cover
    // pieces 2 to 3 (349 / 100).
    const auto last = std::min((file.offset + file.length - 1) / metainfo.pieceLength, n - 1);
    // A piece shared by two files gets the same value from either, so one recently written file is
    // enough to select it.
    for (auto piece = first; piece <= last; ++piece) candidates[static_cast<std::size_t>(piece)] = !have[static_cast<std::size_t>(piece)];
  }
  // Runs of consecutive candidates, each file opened once per run.
  std::int64_t checked = 0;
  for (std::int64_t piece = 0; piece < n;) {
    if (!candidates[static_cast<std::size_t>(piece)]) {
      ++piece;
      continue;
    }
    auto end = piece;
    while (end < n && candidates[static_cast<std::size_t>(end)]) ++end;
    const auto results = check(metainfo, storage, PieceIndex(piece), end - piece);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (results[i]) have[static_cast<std::size_t>(piece) + i] = true;
    }
    checked += end - piece;
    piece = end;
  }
  return checked;
}

}  // namespace zarn
