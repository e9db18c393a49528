#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ZarnTorrentCore/Plugins/PersistedPluginConfig.h"

namespace zarn {

class ZarnAppLogger;

// "plugins-config.json": plug-in id → saved configuration. Reading keeps every
// entry that decodes (one bad entry costs only itself) and keeps a dated backup of
// a damaged file before anything replaces it. Blocking; safe from any thread.
class PluginConfigFile {
 public:
  PluginConfigFile(std::filesystem::path path, std::shared_ptr<ZarnAppLogger> logger);

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  // Missing file: empty. Damage is logged (the entry's id, never its values).
  std::map<std::string, PersistedPluginConfig> load() const;
  // Pretty-printed, keys sorted.
  static std::string encode(const std::map<std::string, PersistedPluginConfig>& configs);
  // Writes atomically unless a later generation was already written, so saves that
  // leave the strand in order cannot land out of order. A failure is logged at
  // "warn" and returns false; the caller's state keeps the change.
  bool write(std::uint64_t generation, const std::string& bytes);

 private:
  void keepBackup(const std::string& why) const;

  std::filesystem::path path_;
  std::shared_ptr<ZarnAppLogger> logger_;
  std::mutex lock_;
  std::uint64_t writtenGeneration_ = 0;
};

}  // namespace zarn
