#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/FileDescriptor.h"

namespace zarn::NoFollowTree {

// Folder work done through descriptors, one component at a time, never following a
// symbolic link: a link planted in a tree cannot send a write or a delete elsewhere.

// openat with O_NOFOLLOW | O_CLOEXEC added.
FileDescriptor openNoFollow(int dirfd, const char* name, int flags, mode_t mode = 0);
// Every component of `relative`, walked from `root`; folders made (0755) on the way
// when `create`. Closed on a link, a "..", or a missing component.
FileDescriptor openDirectoryBeneath(int root, const std::filesystem::path& relative, bool create);

struct Entry {
  std::string name;
  bool isLink = false;
  bool isDirectory = false;
  bool isRegular = false;
  std::uint64_t size = 0;
};
// The folder's entries ("." and ".." left out), as they are, links not followed.
std::vector<Entry> listEntries(int dirfd);

// Removes `name` under `parent`: a folder with everything in it, anything else
// (a link included) by unlinking it. Errors are ignored; callers check the result.
void removeTreeAt(int parent, const std::string& name);

}  // namespace zarn::NoFollowTree
