/*
 * Gives the torrent model its text and number forms and derives the figures that displays need
 * from raw snapshot fields. Each text enumeration has one switch that defines its strings, and
 * parsing searches an array of values through that same switch, so both directions agree. The
 * snapshot methods build on each other: the effective target bytes feed remaining bytes and
 * progress, and progress feeds the test for unfinished downloads. Results are recomputed on each
 * call from the snapshot's fields, with ratios clamped to the range 0 to 1 and missing metadata
 * handled before any division.
 */
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

#include <algorithm>
#include <cmath>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Model/MediaTypes.h"

namespace zarn {

// MARK: - Enumerations

namespace {

// Matches exactly, including case. A value left out of the array can still be written but no
// longer read back, so a new enumerator needs an entry there as well as a case in its switch.
template <typename E, std::size_t N>
std::optional<E> fromRaw(const std::array<E, N>& all, std::string_view raw) {
  for (E value : all)
    if (rawValue(value) == raw) return value;
  return std::nullopt;
}

// Text that matches nothing and JSON that is no string end in the same exception. The target is
// assigned only after a successful parse, so it keeps its old value on failure.
template <typename E>
void textFromJson(const Json& json, E& value, std::optional<E> (*parse)(std::string_view), const char* what) {
  std::optional<E> parsed;
  if (json.is_string()) parsed = parse(json.get_ref<const std::string&>());
  if (!parsed) throw JSONDecodeError(std::string("Unknown ") + what + " value " + json.dump());
  value = *parsed;
}

std::int64_t integerFromJson(const Json& json, const char* what) {
  std::int64_t raw = 0;
  if (!json::tryGet(json, raw)) throw JSONDecodeError(std::string("Unknown ") + what + " value " + json.dump());
  return raw;
}

}  // namespace

// These strings are what the JSON conversion writes and matches, so changing one makes previously
// stored values fail to decode.
std::string_view rawValue(TorrentStatus value) {
  switch (value) {
    case TorrentStatus::queued: return "queued";
    case TorrentStatus::checking: return "checking";
    case TorrentStatus::fetchingMetadata: return "fetchingMetadata";
    case TorrentStatus::downloading: return "downloading";
    case TorrentStatus::seeding: return "seeding";
    case TorrentStatus::paused: return "paused";
    case TorrentStatus::completed: return "completed";
    case TorrentStatus::error: return "error";
  }
  // Reached only when no case matches, for example after casting an out-of-range integer to the
  // enumeration.
  return "";
}

std::string_view rawValue(TorrentCategory value) {
  switch (value) {
    case TorrentCategory::general: return "general";
    case TorrentCategory::movies: return "movies";
    case TorrentCategory::music: return "music";
    case TorrentCategory::software: return "software";
    case TorrentCategory::linuxISO: return "linuxISO";
    case TorrentCategory::documents: return "documents";
    case TorrentCategory::games: return "games";
  }
  return "";
}

std::string_view rawValue(TorrentSortOrder value) {
  switch (value) {
    case TorrentSortOrder::dateAdded: return "dateAdded";
    case TorrentSortOrder::queueOrder: return "queueOrder";
    case TorrentSortOrder::progress: return "progress";
    case TorrentSortOrder::downloadSpeed: return "downloadSpeed";
    case TorrentSortOrder::uploadSpeed: return "uploadSpeed";
    case TorrentSortOrder::name: return "name";
    case TorrentSortOrder::size: return "size";
    case TorrentSortOrder::ratio: return "ratio";
    case TorrentSortOrder::health: return "health";
  }
  return "";
}

std::string_view rawValue(TorrentQueueMoveDirection value) {
  switch (value) {
    case TorrentQueueMoveDirection::top: return "top";
    case TorrentQueueMoveDirection::up: return "up";
    case TorrentQueueMoveDirection::down: return "down";
    case TorrentQueueMoveDirection::bottom: return "bottom";
  }
  return "";
}

std::string_view rawValue(TrackerStatus value) {
  switch (value) {
    case TrackerStatus::idle: return "idle";
    case TrackerStatus::updating: return "updating";
    case TrackerStatus::working: return "working";
    case TrackerStatus::error: return "error";
    case TrackerStatus::disabled: return "disabled";
  }
  return "";
}

std::optional<TorrentStatus> torrentStatusFromRaw(std::string_view raw) { return fromRaw(allTorrentStatuses, raw); }
std::optional<TorrentCategory> torrentCategoryFromRaw(std::string_view raw) { return fromRaw(allTorrentCategories, raw); }
std::optional<TorrentSortOrder> torrentSortOrderFromRaw(std::string_view raw) { return fromRaw(allTorrentSortOrders, raw); }
std::optional<TorrentQueueMoveDirection> torrentQueueMoveDirectionFromRaw(std::string_view raw) {
  return fromRaw(allTorrentQueueMoveDirections, raw);
}
std::optional<TrackerStatus> trackerStatusFromRaw(std::string_view raw) { return fromRaw(allTrackerStatuses, raw); }

// The range test has to come before the cast, which would otherwise accept any number: 3 is
// converted, while 4 and -1 give nullopt.
std::optional<FilePriority> filePriorityFromRaw(std::int64_t raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<FilePriority>(raw);
}

std::optional<PieceCellState> pieceCellStateFromRaw(std::int64_t raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<PieceCellState>(raw);
}

// Seeding counts as active here, unlike in TorrentSnapshot::isActivelyDownloadingOrVerifying, so
// the two tests are not interchangeable.
bool isActive(TorrentStatus status) {
  return status == TorrentStatus::checking || status == TorrentStatus::fetchingMetadata ||
         status == TorrentStatus::downloading || status == TorrentStatus::seeding;
}

// Folder names are separate from the raw values: linuxISO is stored as "linuxISO" but its folder
// is "Linux ISO". Changing a name here does not affect stored JSON.
std::string_view subfolderName(TorrentCategory category) {
  switch (category) {
    case TorrentCategory::general: return "General";
    case TorrentCategory::movies: return "Movies";
    case TorrentCategory::music: return "Music";
    case TorrentCategory::software: return "Software";
    case TorrentCategory::linuxISO: return "Linux ISO";
    case TorrentCategory::documents: return "Documents";
    case TorrentCategory::games: return "Games";
  }
  return "";
}

void to_json(Json& json, TorrentStatus value) { json = rawValue(value); }
void from_json(const Json& json, TorrentStatus& value) { textFromJson(json, value, torrentStatusFromRaw, "status"); }
void to_json(Json& json, TorrentCategory value) { json = rawValue(value); }
void from_json(const Json& json, TorrentCategory& value) {
  textFromJson(json, value, torrentCategoryFromRaw, "category");
}
void to_json(Json& json, TorrentSortOrder value) { json = rawValue(value); }
void from_json(const Json& json, TorrentSortOrder& value) {
  textFromJson(json, value, torrentSortOrderFromRaw, "sort order");
}
void to_json(Json& json, TrackerStatus value) { json = rawValue(value); }
void from_json(const Json& json, TrackerStatus& value) {
  textFromJson(json, value, trackerStatusFromRaw, "tracker status");
}
void to_json(Json& json, FilePriority value) { json = rawValue(value); }
void from_json(const Json& json, FilePriority& value) {
  // Decoding can fail in two steps: integerFromJson throws when no integer can be read, and an
  // integer outside 0 to 3 is rejected on the next line.
  auto parsed = filePriorityFromRaw(integerFromJson(json, "file priority"));
  if (!parsed) throw JSONDecodeError("Unknown file priority value " + json.dump());
  value = *parsed;
}
void to_json(Json& json, PieceCellState value) { json = rawValue(value); }
void from_json(const Json& json, PieceCellState& value) {
  auto parsed = pieceCellStateFromRaw(integerFromJson(json, "piece cell state"));
  if (!parsed) throw JSONDecodeError("Unknown piece cell state value " + json.dump());
  value = *parsed;
}

// MARK: - Derived values

double clampUnit(double value) {
  // NaN needs its own test because its comparisons are all false and it would otherwise be
  // returned unchanged. Negative infinity becomes 0 and positive infinity becomes 1.
  if (std::isnan(value) || value < 0) return 0;
  return value >= 1 ? 1 : value;
}

std::optional<double> transferETASeconds(std::int64_t remainingBytes, double bytesPerSec) {
  // The negated comparison also rejects a NaN speed. A rate of exactly 128 gives no estimate,
  // while 2560 bytes at 256 per second give 10 seconds.
  if (!(bytesPerSec > 128.0) || remainingBytes < 1) return std::nullopt;
  return static_cast<double>(remainingBytes) / bytesPerSec;
}

std::string TorrentFileState::relativePath() const {
  std::string out;
  // The separator goes before each component but the first, so "a" and "b" give "a/b" and an empty
  // list gives an empty string.
  for (std::size_t i = 0; i < pathComponents.size(); ++i) {
    if (i) out += '/';
    out += pathComponents[i];
  }
  return out;
}

std::string TorrentFileState::fileName() const {
  // A file without path components still gets a name from its id, such as "file-3".
  return pathComponents.empty() ? "file-" + std::to_string(id) : pathComponents.back();
}

// The namespace prefix is needed because the unqualified name would find this member function
// instead of the free one.
bool TorrentFileState::isStreamableMedia() const { return zarn::isStreamableMedia(fileName()); }

double TorrentFileState::progress() const {
  // An empty file has nothing to fetch and counts as complete, which also keeps zero out of the
  // divisor.
  if (length <= 0) return 1;
  return clampUnit(static_cast<double>(completedBytes) / static_cast<double>(length));
}

std::int64_t TorrentFileState::remainingBytes() const {
  if (priority == FilePriority::skip) return 0;
  // Completed bytes above the length give 0 rather than a negative remainder.
  return std::max<std::int64_t>(0, length - completedBytes);
}

double TorrentFileState::remainingProgress() const {
  // Skipped files report nothing left even when incomplete, so this is not always 1 minus
  // progress(): a skipped file at 0.25 gives 0 here, not 0.75.
  if (priority == FilePriority::skip || length <= 0) return 0;
  return 1 - clampUnit(static_cast<double>(completedBytes) / static_cast<double>(length));
}

bool TorrentFileState::isRemaining() const { return priority != FilePriority::skip && length - completedBytes > 0; }

void to_json(Json& json, const TorrentFileState& file) {
  json = Json{{"id", file.id},         {"pathComponents", file.pathComponents}, {"length", file.length},
              {"offset", file.offset}, {"priority", file.priority},             {"completedBytes", file.completedBytes}};
}

void from_json(const Json& json, TorrentFileState& file) {
  file.id = json::required<std::int64_t>(json, "id");
  file.pathComponents = json::required<std::vector<std::string>>(json, "pathComponents");
  file.length = json::required<std::int64_t>(json, "length");
  file.offset = json::required<std::int64_t>(json, "offset");
  // The presence test comes first so that the null test only looks up a key that exists. An absent
  // key and a null one are both reported as missing.
  if (!json.contains("priority") || json["priority"].is_null()) json::throwMissing("priority");
  file.priority = json.at("priority").get<FilePriority>();
  file.completedBytes = json::required<std::int64_t>(json, "completedBytes");
}

std::string PeerSnapshot::displayAddress() const {
  // A colon in the host marks an IPv6 literal, whose brackets keep the port apart: "::1" with port
  // 6881 becomes "[::1]:6881".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

std::string TorrentSnapshot::magnetURI() const {
  // Only 40 hexadecimal digits in either case reach InfoHash::fromHex. Anything else yields an
  // empty string, which callers have to treat as no link.
  const bool hashed = infoHashHex.size() == 40 && std::all_of(infoHashHex.begin(), infoHashHex.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!hashed) return {};
  std::vector<std::string> urls;
  urls.reserve(trackers.size());
  for (const auto& tracker : trackers) urls.push_back(tracker.url);
  const auto& more = extras();
  return MagnetURI::buildURI(InfoHash::fromHex(infoHashHex), name, urls, more.webSeeds, more.magnetPeers);
}

std::vector<double> TorrentSnapshot::chartedHistory(const std::vector<double>& history) {
  // An empty history becomes historySamples zeros, so a chart has points to draw; any other
  // history is returned with its own length.
  return history.empty() ? std::vector<double>(historySamples, 0.0) : history;
}

std::int64_t TorrentSnapshot::effectiveTargetBytes() const {
  // A wanted size of 0 or less falls back to the full size, so the fallback applies wherever
  // remaining bytes and progress are computed.
  return wantedSizeBytes > 0 ? wantedSizeBytes : totalSizeBytes;
}

std::int64_t TorrentSnapshot::remainingBytes() const {
  // Zero here means that the size is unknown, not that the torrent is finished, which is why
  // isRemainingDownload tests hasMetadata itself.
  if (!hasMetadata) return 0;
  return std::max<std::int64_t>(0, effectiveTargetBytes() - verifiedBytes);
}

double TorrentSnapshot::progress() const {
  // A running check reports its own progress, and this comes before the metadata and byte tests so
  // that they cannot override it.
  if (status == TorrentStatus::checking && extras().checkingProgress) return clampUnit(*extras().checkingProgress);
  if (!hasMetadata) return 0;
  std::int64_t target = effectiveTargetBytes();
  // With no target to divide by, the status decides: completed or seeding gives 1 and any other
  // status gives 0.
  if (target <= 0) return (status == TorrentStatus::completed || status == TorrentStatus::seeding) ? 1 : 0;
  return clampUnit(static_cast<double>(verifiedBytes) / static_cast<double>(target));
}

double TorrentSnapshot::remainingProgress() const { return clampUnit(1 - progress()); }

std::int64_t TorrentSnapshot::effectiveTotalPieces() const {
  return wantedPiecesCount > 0 ? wantedPiecesCount : pieceCount;
}

std::int64_t TorrentSnapshot::effectiveCompletedPieces() const {
  // Uses the same condition as effectiveTotalPieces so that both counts describe the same set of
  // pieces. With 80 wanted and 60 of them complete, remainingPieces gives 20 whatever the full
  // piece count is.
  return wantedPiecesCount > 0 ? completedWantedPieces : completedPieces;
}

std::int64_t TorrentSnapshot::remainingPieces() const {
  return std::max<std::int64_t>(0, effectiveTotalPieces() - effectiveCompletedPieces());
}

double TorrentSnapshot::shareRatio() const {
  // Taking the larger figure lets data that was verified but not downloaded count: 1000 verified,
  // 0 downloaded and 500 uploaded give 0.5.
  std::int64_t base = std::max(verifiedBytes, totalDownloadedBytes);
  if (base >= 1) return static_cast<double>(totalUploadedBytes) / static_cast<double>(base);
  // Uploads without any base cannot form a ratio, so a fixed 99.9 stands in for a very high one.
  return totalUploadedBytes > 0 ? 99.9 : 0;
}

bool TorrentSnapshot::isActivelyDownloadingOrVerifying() const {
  return status == TorrentStatus::checking || status == TorrentStatus::fetchingMetadata ||
         status == TorrentStatus::downloading;
}

bool TorrentSnapshot::isRemainingDownload() const {
  switch (status) {
    case TorrentStatus::queued:
    case TorrentStatus::checking:
    case TorrentStatus::fetchingMetadata:
    case TorrentStatus::downloading:
      return true;
    case TorrentStatus::seeding:
    case TorrentStatus::completed:
      return false;
    case TorrentStatus::paused:
    case TorrentStatus::error:
      if (!hasMetadata) return true;
      // The progress test catches a torrent whose target is 0: no bytes remain by subtraction, yet
      // progress() is 0 for a paused or failed one, so it still counts as unfinished.
      return effectiveTargetBytes() - verifiedBytes > 0 || progress() < 1;
  }
  return false;
}

// Returns copies in the order of files, so the result stays valid after the snapshot is gone.
std::vector<TorrentFileState> TorrentSnapshot::remainingFiles() const {
  std::vector<TorrentFileState> out;
  for (const auto& file : files)
    if (file.isRemaining()) out.push_back(file);
  return out;
}

// Finished files count as well, so this is the total against which the number of remaining files
// can be compared.
std::int64_t TorrentSnapshot::wantedFilesCount() const {
  return std::count_if(files.begin(), files.end(), [](const auto& f) { return f.priority != FilePriority::skip; });
}

}  // namespace zarn
