/*
 * Reads and writes the saved settings of all plug-ins as one JSON object keyed by plug-in id.
 * Loading answers damage with defaults: a file that cannot be used gives an empty map, a bad entry
 * costs only itself, and a backup is attempted before load returns, since a later save replaces
 * the file. Saving takes two steps: encode makes the bytes, and write stores them under a lock,
 * with a generation number that keeps older settings from replacing newer ones.
 */
#include "ZarnTorrentCore/Plugins/PluginConfigFile.h"

#include <system_error>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/DatedBackup.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"

namespace zarn {

namespace fs = std::filesystem;

PluginConfigFile::PluginConfigFile(fs::path path, std::shared_ptr<ZarnAppLogger> logger)
    : path_(std::move(path)), logger_(std::move(logger)) {}

// A backup that fails with a system error is logged and not thrown, so load still returns its
// result.
void PluginConfigFile::keepBackup(const std::string& why) const {
  try {
    auto target = keepDatedBackup(path_);
    if (logger_)
      logger_->warn("Kept a backup of " + path_.filename().string() + " as " + target.filename().string() + " (" +
                        why + ")",
                    "plugin");
  } catch (const std::system_error& e) {
    if (logger_)
      logger_->warn("Could not keep a backup of " + path_.filename().string() + " (" + why +
                        "): " + e.code().message(),
                    "plugin");
  }
}

std::map<std::string, PersistedPluginConfig> PluginConfigFile::load() const {
  std::map<std::string, PersistedPluginConfig> configs;
  std::optional<std::string> text;
  try {
    text = readFileIfExists(path_, std::size_t{16} << 20);
  } catch (const std::system_error& e) {
    if (logger_) logger_->warn("Cannot read " + path_.filename().string() + ": " + e.code().message(), "plugin");
    keepBackup("unreadable");
    return configs;
  }
  // A file that does not exist is no damage: nothing is logged or kept.
  if (!text) return configs;
  Json root;
  try {
    root = parseJSON(*text);
  } catch (const JSONDecodeError&) {
    if (logger_) logger_->warn(path_.filename().string() + " is not valid JSON; plug-ins use their defaults", "plugin");
    keepBackup("not valid JSON");
    return configs;
  }
  if (!root.is_object()) {
    if (logger_) logger_->warn(path_.filename().string() + " is not an object; plug-ins use their defaults", "plugin");
    keepBackup("not an object");
    return configs;
  }
  bool damaged = false;
  for (const auto& [id, entry] : root.items()) {
    try {
      configs.emplace(id, PersistedPluginConfig::decode(entry));
    } catch (const std::exception& e) {
      // The entry's id and the reason only: values may be private.
      if (logger_)
        logger_->warn("Skipped the saved configuration of plugin '" + id + "': " + e.what() + "; it uses its defaults",
                      "plugin");
      damaged = true;
    }
  }
  // One backup covers all the bad entries of this load.
  if (damaged) keepBackup("entries that could not be read");
  return configs;
}

std::string PluginConfigFile::encode(const std::map<std::string, PersistedPluginConfig>& configs) {
  Json root = Json::object();
  for (const auto& [id, config] : configs) root[id] = config.encode();
  return writeJSON(root);
}

bool PluginConfigFile::write(std::uint64_t generation, const std::string& bytes) {
  std::lock_guard guard(lock_);
  // Newer settings are already stored, so older bytes are dropped and the call counts as done:
  // after generation 5, a late 4 returns true and writes nothing. An equal number is written
  // again.
  if (generation < writtenGeneration_) return true;
  try {
    createDirectories(path_.parent_path());
    writeFileAtomically(path_, bytes);
  } catch (const std::system_error& e) {
    if (logger_) logger_->warn("Could not save " + path_.filename().string() + ": " + e.code().message(), "plugin");
    return false;
  }
  // Set after a successful write only; otherwise a failed save would make later calls drop older
  // bytes though nothing newer is stored.
  writtenGeneration_ = generation;
  return true;
}

}  // namespace zarn
