#include "ZarnTorrentCore/Storage/PathIdentity.h"

#include <sys/stat.h>

namespace zarn {

std::filesystem::path PathIdentity::of(const std::filesystem::path& path) {
  const auto& text = path.native();
  if (auto found = seen_.find(text); found != seen_.end()) return found->second;
  std::filesystem::path identity;
  struct stat info {};
  // The kernel follows links and ".." as it would when the file is opened.
  if (::stat(text.empty() ? "." : text.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    identity = "@" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  } else {
    const auto parent = path.parent_path();
    // A name with no folder before it that exists (a relative path) stays as it is.
    identity = parent == path ? path : of(parent) / path.filename();
  }
  seen_.emplace(text, identity);
  return identity;
}

}  // namespace zarn
