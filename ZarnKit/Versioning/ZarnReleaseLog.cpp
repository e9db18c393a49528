/*
 * Turns text holding one JSON object per line into release records and picks their wording for a
 * language. Loading reads the whole file, splits it at newlines, decodes each line by itself,
 * filters by app and reverses the outcome. Both localized getters share one table lookup and use
 * the record's plain field when it finds nothing.
 */
#include "ZarnKit/Versioning/ZarnReleaseLog.h"

#include <algorithm>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

// The language's own entry, then its parent's, then English; `present` says when an entry counts.
template <typename T, typename Present>
const T* localizedEntry(const std::map<std::string, T>& table, ZarnLanguage language, Present present) {
  // For English itself "en" may be listed twice; the second lookup only repeats the first and
  // changes nothing.
  std::vector<std::string> codes{std::string(language.code())};
  if (auto parent = language.fallbackParent()) codes.emplace_back(parent->code());
  codes.emplace_back("en");
  for (const auto& code : codes)
    if (auto it = table.find(code); it != table.end() && present(it->second)) return &it->second;
  // Null tells the caller to use the untranslated field. A non-null result points into the
  // record's own map, so the getters copy it before returning.
  return nullptr;
}

// An absent key leaves the map empty. A mistyped entry throws after out[it.key()] has already
// created its slot, which does no harm because the half-filled record is dropped with the
// exception.
template <typename T>
void readTable(const Json& json, std::string_view key, std::map<std::string, T>& out) {
  const Json* table = json::find(json, key);
  if (!table) return;
  if (!table->is_object()) json::throwMistyped(key);
  for (auto it = table->begin(); it != table->end(); ++it)
    if (!json::tryGet(*it, out[it.key()])) json::throwMistyped(key);
}

}  // namespace

// Records that agree in timestamp, app, target version and target build share an id; the starting
// version and build play no part in it.
std::string ZarnReleaseLogRecord::id() const {
  return timestamp + "-" + app + "-" + toVersion + "-" + std::to_string(toBuild);
}

// Ten code points is the length of YYYY-MM-DD, the date part of an ISO 8601 timestamp.
std::string ZarnReleaseLogRecord::shortDate() const { return std::string(prefixCodePoints(timestamp, 10)); }

std::string ZarnReleaseLogRecord::localizedSummary(ZarnLanguage language) const {
  // An empty translation counts as missing, so the search moves on to the next language instead of
  // showing a blank.
  auto* text = localizedEntry(summaryI18n, language, [](const std::string& s) { return !s.empty(); });
  return text ? *text : summary;
}

std::vector<std::string> ZarnReleaseLogRecord::localizedDetails(ZarnLanguage language) const {
  auto* lines = localizedEntry(detailsI18n, language, [](const auto& list) { return !list.empty(); });
  return lines ? *lines : details;
}

// Each field's own initial value is passed as its default, so the defaults live only in the
// struct: a record without "toBuild" gets 100.
ZarnReleaseLogRecord ZarnReleaseLogRecord::fromJSON(const Json& json) {
  if (!json.is_object()) throw JSONDecodeError("A release log entry must be an object");
  ZarnReleaseLogRecord r;
  r.timestamp = json::defaulted<std::string>(json, "timestamp", r.timestamp);
  r.app = json::defaulted<std::string>(json, "app", r.app);
  r.fromVersion = json::defaulted<std::string>(json, "fromVersion", r.fromVersion);
  r.toVersion = json::defaulted<std::string>(json, "toVersion", r.toVersion);
  r.fromBuild = json::defaulted<std::int64_t>(json, "fromBuild", r.fromBuild);
  r.toBuild = json::defaulted<std::int64_t>(json, "toBuild", r.toBuild);
  r.bumpKind = json::defaulted<std::string>(json, "bumpKind", r.bumpKind);
  r.section = json::defaulted<std::string>(json, "section", r.section);
  r.summary = json::defaulted<std::string>(json, "summary", r.summary);
  r.details = json::defaulted<std::vector<std::string>>(json, "details", r.details);
  r.gitCommit = json::defaulted<std::string>(json, "gitCommit", r.gitCommit);
  readTable(json, "summary_i18n", r.summaryI18n);
  readTable(json, "details_i18n", r.detailsI18n);
  return r;
}

// The keys must stay the same as those fromJSON reads, including the underscore in the two i18n
// names, or a written record would lose fields when read back.
Json ZarnReleaseLogRecord::toJSON() const {
  return Json{{"timestamp", timestamp}, {"app", app},          {"fromVersion", fromVersion},
              {"toVersion", toVersion}, {"fromBuild", fromBuild}, {"toBuild", toBuild},
              {"bumpKind", bumpKind},   {"section", section},  {"summary", summary},
              {"details", details},     {"summary_i18n", summaryI18n}, {"details_i18n", detailsI18n},
              {"gitCommit", gitCommit}};
}

namespace ZarnReleaseLogReader {

std::vector<ZarnReleaseLogRecord> load(const std::filesystem::path& file, const std::optional<std::string>& app) {
  std::optional<std::string> text;
  try {
    text = readFileIfExists(file, std::size_t{16} << 20);
  } catch (const std::exception&) {
    // A read error gives the same empty list as a missing or empty file.
    return {};
  }
  if (!text || text->empty()) return {};
  std::optional<std::string> wanted = app ? std::optional(asciiLowercased(*app)) : std::nullopt;
  std::vector<ZarnReleaseLogRecord> records;
  // The views below point into *text, which must therefore stay unchanged until the loop ends.
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    // Without a further newline this is npos and substr takes all that is left, so a last line
    // with no line end is still read.
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.empty()) continue;
    // The try sits inside the loop so that a line which fails to decode costs only itself and
    // reading goes on with the next.
    try {
      auto record = ZarnReleaseLogRecord::fromJSON(parseJSON(line));
      if (wanted && asciiLowercased(record.app) != *wanted) continue;
      records.push_back(std::move(record));
    } catch (const JSONDecodeError&) {
    }
  }
  // The order comes from the position in the file, not from comparing timestamps: the last line
  // becomes the first record.
  std::reverse(records.begin(), records.end());
  return records;
}

std::vector<ZarnReleaseLogRecord> loadBundled(const std::optional<std::string>& app, const ZarnBundle& bundle) {
  auto file = bundle.resource("release-log", "jsonl");
  if (!file) return {};
  return load(*file, app);
}

}  // namespace ZarnReleaseLogReader
}  // namespace zarn
