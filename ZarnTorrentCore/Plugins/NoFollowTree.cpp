/*
 * Opens, lists and deletes folder trees with the *at system calls, resolving names against an open
 * descriptor instead of a full path. The walk down and the deletion open folders through
 * openNoFollow, which fails when the last component is a link; the walk passes it one component at
 * a time, so the whole way is covered. Failures come back as a closed descriptor, a shorter list
 * or an entry left in place.
 */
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
  // A duplicate, so `root` stays open for its owner and an empty `relative` yields a descriptor of
  // `root` itself.
  FileDescriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (const auto& part : relative) {
    auto name = part.string();
    // An absolute path is taken from `root` too: "/a/b" opens "a", then "b" under it.
    if (name.empty() || name == "." || name == "/") continue;
    if (name == "..") return {};
    auto next = openNoFollow(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY);
    if (!next && errno == ENOENT && create) {
      // EEXIST means the name was made by someone else first; the open below still decides whether
      // it is a real folder.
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
  // closedir closes this duplicate, not the caller's descriptor. The two share one read position,
  // so a descriptor already listed gives nothing more until it is rewound.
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
  auto top = openNoFollow(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
  if (!top) {
    ::unlinkat(parent, name.c_str(), 0);
    return;
  }
  // One folder open at a time, however deep the tree: the way down is kept as names
  // and identities, and the way up goes through "..", checked against them.
  struct Level {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    bool listed = false;
    std::vector<std::string> folders;  // not yet removed
  };
  auto identify = [](int fd, Level& level) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    level.device = st.st_dev;
    level.inode = st.st_ino;
    return true;
  };
  std::vector<Level> path(1);
  path[0].name = name;
  if (!identify(top.get(), path[0])) return;
  FileDescriptor current = std::move(top);
  while (true) {
    auto& level = path.back();
    if (!level.listed) {
      for (auto& entry : listEntries(current.get())) {
        if (entry.isDirectory) level.folders.push_back(std::move(entry.name));
        else ::unlinkat(current.get(), entry.name.c_str(), 0);
      }
      // Set once, so the way back up goes on with the next name in `folders`, and a folder that
      // could not be removed is not tried again.
      level.listed = true;
    }
    if (!level.folders.empty()) {
      Level next;
      next.name = std::move(level.folders.back());
      level.folders.pop_back();
      // An empty folder goes here without being opened.
      if (::unlinkat(current.get(), next.name.c_str(), AT_REMOVEDIR) == 0) continue;
      auto fd = openNoFollow(current.get(), next.name.c_str(), O_RDONLY | O_DIRECTORY);
      if (!fd || !identify(fd.get(), next)) continue;  // left as it is
      // This may move the vector's storage, so `level` must not be used after it.
      path.push_back(std::move(next));
      current = std::move(fd);
      continue;
    }
    // Everything below this folder is gone: go up and remove it.
    const std::string done = std::move(level.name);
    path.pop_back();
    if (path.empty()) break;
    auto up = openNoFollow(current.get(), "..", O_RDONLY | O_DIRECTORY);
    Level seen;
    if (!up || !identify(up.get(), seen) || seen.device != path.back().device || seen.inode != path.back().inode) {
      return;  // the tree was moved meanwhile: nothing outside it is touched
    }
    current = std::move(up);
    ::unlinkat(current.get(), done.c_str(), AT_REMOVEDIR);
  }
  current.reset();
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace zarn::NoFollowTree
