#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Versioning/ZarnAppVersion.h"

namespace zarn {

enum class ZarnLogLevel { debug, info, warn, error };  // in rising order
std::string_view rawValue(ZarnLogLevel level);
std::string label(ZarnLogLevel level);  // "DEBUG", "INFO", …
std::optional<ZarnLogLevel> logLevelFromRawValue(std::string_view raw);

// One line of the log file.
struct ZarnLogEntry {
  std::string id;
  std::string timestamp;  // ISO 8601 UTC with milliseconds
  ZarnLogLevel level = ZarnLogLevel::info;
  std::string category;
  std::string message;
  std::string version;
  std::string build;

  [[nodiscard]] Json toJSON() const;
  // Nothing unless all seven keys are there with text values and a known level.
  static std::optional<ZarnLogEntry> fromJSON(const Json& json);
  friend bool operator==(const ZarnLogEntry&, const ZarnLogEntry&) = default;
};

// A program's JSON-lines log: masks secrets, appends, rotates by size, mirrors to the
// system log and reads itself back. Safe to call from any thread.
class ZarnAppLogger {
 public:
  using VersionProvider = std::function<ZarnAppVersion()>;

  // One logger per name for the process: 2 MiB files, 5 rotated ones, the default folder.
  static std::shared_ptr<ZarnAppLogger> shared(const std::string& appName, VersionProvider versionProvider = nullptr);

  // Touches no file; the folder (Halvorn/<appName>/logs under the data home when none is
  // given) is made on first use.
  ZarnAppLogger(std::string appName, std::optional<std::filesystem::path> directory, std::uint64_t maxFileBytes,
                std::int64_t maxRotatedFiles, VersionProvider versionProvider);

  void log(ZarnLogLevel level, std::string_view category, std::string_view message);
  void debug(std::string_view message, std::string_view category) { log(ZarnLogLevel::debug, category, message); }
  void info(std::string_view message, std::string_view category) { log(ZarnLogLevel::info, category, message); }
  void warn(std::string_view message, std::string_view category) { log(ZarnLogLevel::warn, category, message); }
  void error(std::string_view message, std::string_view category) { log(ZarnLogLevel::error, category, message); }

  static std::string redactSecrets(std::string_view text);

  // Newest first, from the current file only.
  std::vector<ZarnLogEntry> recentEntries(std::size_t limit, ZarnLogLevel minimumLevel);
  // Oldest first, one line per entry, no line feed after the last.
  std::string exportPlainText(std::size_t limit, ZarnLogLevel minimumLevel);
  // Shows the log file (or its folder) in the file manager.
  void revealInFinder();
  void clear();

  [[nodiscard]] const std::string& appName() const { return appName_; }
  [[nodiscard]] const std::filesystem::path& logDirectoryURL() const { return logDirectory_; }
  [[nodiscard]] const std::filesystem::path& currentLogFileURL() const { return currentLogFile_; }
  [[nodiscard]] std::uint64_t maxFileBytes() const { return maxFileBytes_; }
  [[nodiscard]] std::int64_t maxRotatedFiles() const { return maxRotatedFiles_; }

 private:
  [[nodiscard]] std::filesystem::path rotatedFile(std::int64_t n) const;
  void rotateIfNeededLocked();

  std::string appName_;
  std::string slug_;
  std::filesystem::path logDirectory_;
  std::filesystem::path currentLogFile_;
  std::uint64_t maxFileBytes_;
  std::int64_t maxRotatedFiles_;
  std::mutex lock_;
  VersionProvider versionProvider_;
};

}  // namespace zarn
