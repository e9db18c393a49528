#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// The torrents a queue file named, with their statuses, taken and read as an optional map
// of key to status, but kept as twenty bytes a key: a queue of thousands held a map of
// 40-character keys for a merge that runs only when another program changed the file.
class QueueBase {
 public:
  using Entries = std::map<std::string, TorrentStatus>;

  // Taken as the base: known from now on.
  QueueBase& operator=(const Entries& entries);
  // Whether the file was read or written yet.
  explicit operator bool() const noexcept { return known_; }
  // The entries as they were taken, or `none` before any was.
  [[nodiscard]] Entries value_or(Entries none) const;

 private:
  bool known_ = false;
  // Keys in the form an info hash's hex string takes, by their hashes.
  std::vector<std::pair<InfoHash, TorrentStatus>> hashed_;
  // Any other key, as it was written.
  Entries others_;
};

}  // namespace zarn
