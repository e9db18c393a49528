#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Platform/ZarnBundle.h"

namespace zarn {

// One entry of the release notes ("release-log.jsonl", one JSON object a line).
struct ZarnReleaseLogRecord {
  std::string timestamp;
  std::string app;
  std::string fromVersion = "0.0.0";
  std::string toVersion = "1.0.0";
  std::int64_t fromBuild = 0;
  std::int64_t toBuild = 100;
  std::string bumpKind = "patch";
  std::string section = "Changed";
  std::string summary;
  std::vector<std::string> details;
  std::map<std::string, std::string> summaryI18n;
  std::map<std::string, std::vector<std::string>> detailsI18n;
  std::string gitCommit;

  [[nodiscard]] std::string id() const;
  [[nodiscard]] std::string shortDate() const;
  [[nodiscard]] std::string localizedSummary(ZarnLanguage language) const;
  [[nodiscard]] std::vector<std::string> localizedDetails(ZarnLanguage language) const;

  // Every key optional; a key of the wrong type throws JSONDecodeError.
  static ZarnReleaseLogRecord fromJSON(const Json& json);
  [[nodiscard]] Json toJSON() const;

  friend bool operator==(const ZarnReleaseLogRecord&, const ZarnReleaseLogRecord&) = default;
};

namespace ZarnReleaseLogReader {
// The readable records (of `app` only, ignoring case, when given), newest first. Never fails.
std::vector<ZarnReleaseLogRecord> load(const std::filesystem::path& file, const std::optional<std::string>& app);
// The bundle's "release-log.jsonl"; empty when it has none.
std::vector<ZarnReleaseLogRecord> loadBundled(const std::optional<std::string>& app,
                                              const ZarnBundle& bundle = ZarnBundle::main());
}  // namespace ZarnReleaseLogReader

}  // namespace zarn
