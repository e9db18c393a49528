#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

namespace zarn {

// Where a path leads, as the kernel resolves it: its deepest existing folder stands as
// its device and inode, the rest as written. Two spellings of one place (a folder
// reached through a link, ".." after a link, a bind mount) then read the same, while
// paths that do not exist yet still compare by their names. Blocking: it looks at the
// folders (each one once per object), so it runs on the pool, never on a strand.
class PathIdentity {
 public:
  [[nodiscard]] std::filesystem::path of(const std::filesystem::path& path);

 private:
  std::unordered_map<std::string, std::filesystem::path> seen_;
};

}  // namespace zarn
