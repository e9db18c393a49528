#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn::test {

// One file of a torrent's list: `done` of `length` bytes written.
inline TorrentFileState torrentFile(std::int64_t id, std::vector<std::string> path, std::int64_t length,
                                    std::int64_t done, FilePriority priority = FilePriority::normal) {
  TorrentFileState f;
  f.id = id;
  f.pathComponents = std::move(path);
  f.length = length;
  f.completedBytes = done;
  f.priority = priority;
  return f;
}

}  // namespace zarn::test
