#pragma once

// A python3-libtorrent seed on 127.0.0.1 at a limited upload rate, and what it reports.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "tests/support/TestSupport.h"

namespace zarn::swarmtest {

// The status file the limited seed keeps rewriting.
struct SeedStatus {
  std::int64_t uploaded = 0;
  std::vector<std::string> peerIPs;  // every peer address seen so far
};

inline SeedStatus readSeedStatus(const std::filesystem::path& path) {
  SeedStatus status;
  try {
    auto json = parseJSON(readFileIfExists(path, std::size_t{64} << 20).value_or(""));
    status.uploaded = json["uploaded"].get<std::int64_t>();
    status.peerIPs = json["peer_ips"].get<std::vector<std::string>>();
  } catch (...) {
  }
  return status;
}

// Writes its port to `statusFile` once seeding (see waitForStatusPort).
inline test::ServerProcess startLimitedSeed(const std::filesystem::path& torrentPath,
                                            const std::filesystem::path& dataDir,
                                            const std::filesystem::path& statusFile, std::int64_t bytesPerSecond) {
  return test::ServerProcess({"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/libtorrent_limited_seed.py"),
                              torrentPath.string(), dataDir.string(), statusFile.string(),
                              std::to_string(bytesPerSecond)});
}

}  // namespace zarn::swarmtest
