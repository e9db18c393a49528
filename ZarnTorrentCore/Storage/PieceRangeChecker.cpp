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
      if (complete && position == size) {
        const auto digest = sha1(ByteView(buffer.get(), static_cast<std::size_t>(size)));
        results[static_cast<std::size_t>(piece - firstPiece)] = digest == metainfo.pieceHashes[piece.slot()] ? 1 : 0;
      }
    } catch (...) {
      // An unsafe path or a failed read: the piece is not had; the next file opens afresh.
      openFile.reset();
      fd.reset();
    }
  }
  return results;
}

}  // namespace zarn
