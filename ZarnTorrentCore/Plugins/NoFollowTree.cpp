#include "ZarnTorrentCore/Plugins/NoFollowTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace zarn::NoFollowTree {

FileDescriptor openNoFollow(int dirfd, const char* name, int flags, mode_t mode) {
  return FileDescriptor(::openat(dirfd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

FileDescriptor openDirectoryBeneath(int root, const std::filesystem::path& relative, bool create) {
  FileDescriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (const auto& part : relative) {
    auto name = part.string();
    if (name.empty() || name == "." || name == "/") continue;
    if (name == "..") return {};
    auto next = openNoFollow(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY);
    if (!next && errno == ENOENT && create) {
      if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return {};
      next = openNoFollow(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY);
    }
    if (!next) return {};
    current = std::move(next);
  }
  return current;
}

std::vector<Entry> listEntries(int dirfd) {
  std::vector<Entry> out;
  DIR* stream = ::fdopendir(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
  if (!stream) return out;
  while (auto* ent = ::readdir(stream)) {
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back({std::move(name), S_ISLNK(st.st_mode), S_ISDIR(st.st_mode), S_ISREG(st.st_mode),
                   S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0});
  }
  ::closedir(stream);
  return out;
}

void removeTreeAt(int parent, const std::string& name) {
  {
    auto dir = openNoFollow(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (!dir) {
      ::unlinkat(parent, name.c_str(), 0);
      return;
    }
    for (const auto& entry : listEntries(dir.get())) {
      if (entry.isDirectory) removeTreeAt(dir.get(), entry.name);
      else ::unlinkat(dir.get(), entry.name.c_str(), 0);
    }
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace zarn::NoFollowTree
