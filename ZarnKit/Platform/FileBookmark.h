#pragma once

#include <filesystem>
#include <optional>

#include "ZarnKit/Foundation/Encoding.h"

namespace zarn {

// A remembered file or folder: its path plus the device and inode it had, so a
// later look-up can tell whether the same item is still there.
struct ResolvedFileBookmark {
  std::filesystem::path path;
  // The item is no longer what was remembered at that path (it moved, or another
  // item took its place): make the bookmark again.
  bool isStale = false;
};

// Throws std::system_error when the item cannot be looked at.
Bytes makeFileBookmark(const std::filesystem::path& path);

// The remembered item if it is still at its path. Otherwise, when it was renamed
// within its folder, its new path (stale); otherwise whatever now stands at the
// old path (stale); nothing when the path is empty or the data is not a bookmark.
std::optional<ResolvedFileBookmark> resolveFileBookmark(ByteView data);

}  // namespace zarn
