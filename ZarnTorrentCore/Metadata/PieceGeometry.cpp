#include "ZarnTorrentCore/Metadata/PieceGeometry.h"

namespace zarn {

std::vector<PieceGeometry::FileSlice> PieceGeometry::fileSlices(const std::vector<TorrentFileDescriptor>& files,
                                                                std::int64_t begin, std::int64_t end) {
  std::vector<FileSlice> slices;
  if (end <= begin) return slices;
  // Files are contiguous and in offset order: the first one that ends past `begin` starts the walk.
  auto it = std::partition_point(files.begin(), files.end(),
                                 [begin](const TorrentFileDescriptor& f) { return f.offset + f.length <= begin; });
  for (; it != files.end() && it->offset < end; ++it) {
    const auto sliceBegin = std::max(begin, it->offset);
    const auto sliceEnd = std::min(end, it->offset + it->length);
    if (sliceEnd - sliceBegin < 1) continue;
    slices.push_back({FileIndex(it - files.begin()), sliceBegin - it->offset, sliceEnd - sliceBegin});
  }
  return slices;
}

}  // namespace zarn
