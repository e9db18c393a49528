#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/SeldomValue.h"
#include "ZarnKit/Foundation/SharedRows.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"
#include "ZarnTorrentCore/Model/FilePriority.h"
#include "ZarnTorrentCore/Model/PieceCellState.h"

namespace zarn {

// MARK: - Enumerations (stored by their raw values)

enum class TorrentStatus { queued, checking, fetchingMetadata, downloading, seeding, paused, completed, error };
enum class TorrentCategory { general, movies, music, software, linuxISO, documents, games };
enum class TorrentSortOrder { dateAdded, queueOrder, progress, downloadSpeed, uploadSpeed, name, size, ratio, health };
enum class TorrentQueueMoveDirection { top, up, down, bottom };
enum class TrackerStatus { idle, updating, working, error, disabled };

inline constexpr std::array allTorrentStatuses = {
    TorrentStatus::queued, TorrentStatus::checking, TorrentStatus::fetchingMetadata, TorrentStatus::downloading,
    TorrentStatus::seeding, TorrentStatus::paused, TorrentStatus::completed, TorrentStatus::error};
inline constexpr std::array allTorrentCategories = {
    TorrentCategory::general, TorrentCategory::movies, TorrentCategory::music, TorrentCategory::software,
    TorrentCategory::linuxISO, TorrentCategory::documents, TorrentCategory::games};
inline constexpr std::array allFilePriorities = {FilePriority::skip, FilePriority::low, FilePriority::normal,
                                                 FilePriority::high};
inline constexpr std::array allTorrentSortOrders = {
    TorrentSortOrder::dateAdded, TorrentSortOrder::queueOrder, TorrentSortOrder::progress,
    TorrentSortOrder::downloadSpeed, TorrentSortOrder::uploadSpeed, TorrentSortOrder::name,
    TorrentSortOrder::size, TorrentSortOrder::ratio, TorrentSortOrder::health};
inline constexpr std::array allTorrentQueueMoveDirections = {
    TorrentQueueMoveDirection::top, TorrentQueueMoveDirection::up, TorrentQueueMoveDirection::down,
    TorrentQueueMoveDirection::bottom};
inline constexpr std::array allTrackerStatuses = {TrackerStatus::idle, TrackerStatus::updating, TrackerStatus::working,
                                                  TrackerStatus::error, TrackerStatus::disabled};

std::string_view rawValue(TorrentStatus value);
std::string_view rawValue(TorrentCategory value);
std::string_view rawValue(TorrentSortOrder value);
std::string_view rawValue(TorrentQueueMoveDirection value);
std::string_view rawValue(TrackerStatus value);
constexpr std::int64_t rawValue(FilePriority value) { return static_cast<std::int64_t>(value); }
constexpr std::uint8_t rawValue(PieceCellState value) { return static_cast<std::uint8_t>(value); }

// nullopt for a text or number that is none of the raw values.
std::optional<TorrentStatus> torrentStatusFromRaw(std::string_view raw);
std::optional<TorrentCategory> torrentCategoryFromRaw(std::string_view raw);
std::optional<TorrentSortOrder> torrentSortOrderFromRaw(std::string_view raw);
std::optional<TorrentQueueMoveDirection> torrentQueueMoveDirectionFromRaw(std::string_view raw);
std::optional<TrackerStatus> trackerStatusFromRaw(std::string_view raw);
std::optional<FilePriority> filePriorityFromRaw(std::int64_t raw);
std::optional<PieceCellState> pieceCellStateFromRaw(std::int64_t raw);

// Checking, fetching metadata, downloading or seeding.
bool isActive(TorrentStatus status);
// The folder that smart category subfolders use ("Linux ISO" for linuxISO).
std::string_view subfolderName(TorrentCategory category);

// JSON as the raw value; decoding an unknown value fails with JSONDecodeError.
void to_json(Json& json, TorrentStatus value);
void from_json(const Json& json, TorrentStatus& value);
void to_json(Json& json, TorrentCategory value);
void from_json(const Json& json, TorrentCategory& value);
void to_json(Json& json, FilePriority value);
void from_json(const Json& json, FilePriority& value);
void to_json(Json& json, TorrentSortOrder value);
void from_json(const Json& json, TorrentSortOrder& value);
void to_json(Json& json, TrackerStatus value);
void from_json(const Json& json, TrackerStatus& value);
void to_json(Json& json, PieceCellState value);
void from_json(const Json& json, PieceCellState& value);

// MARK: - Records

struct TorrentFileState {
  std::int64_t id = 0;
  std::vector<std::string> pathComponents;  // the torrent's name first
  std::int64_t length = 0;
  std::int64_t offset = 0;
  FilePriority priority = FilePriority::normal;
  std::int64_t completedBytes = 0;

  std::string relativePath() const;
  std::string fileName() const;  // "file-<id>" without components
  bool isStreamableMedia() const;  // the stream server plays the file name's type
  double progress() const;
  std::int64_t remainingBytes() const;
  double remainingProgress() const;
  bool isRemaining() const;

  friend bool operator==(const TorrentFileState&, const TorrentFileState&) = default;
};

void to_json(Json& json, const TorrentFileState& file);
void from_json(const Json& json, TorrentFileState& file);

struct PeerSnapshot {
  std::string id;
  std::string host;
  std::uint16_t port = 0;
  std::string clientName;
  bool isIncoming = false;
  double progress = 0;
  double downloadSpeedBytesPerSec = 0;
  double uploadSpeedBytesPerSec = 0;
  std::int64_t downloadedBytes = 0;
  std::int64_t uploadedBytes = 0;
  std::string flags = "\u00b7";  // one-letter marks "DdUuIFXM", or a middle dot when none applies
  bool supportsMetadata = false;
  bool supportsPEX = false;
  std::int64_t pipelineDepth = 0;

  std::string displayAddress() const;  // "[v6]:port" or "host:port"

  friend bool operator==(const PeerSnapshot&, const PeerSnapshot&) = default;
};

struct TrackerSnapshot {
  std::string id;
  std::string url;
  std::int64_t tier = 0;
  TrackerStatus status = TrackerStatus::idle;
  std::int64_t seeders = 0;
  std::int64_t leechers = 0;
  std::int64_t peersDiscovered = 0;
  std::string lastMessage;
  std::optional<Date> lastAnnounceAt;
  std::optional<Date> nextAnnounceAt;

  friend bool operator==(const TrackerSnapshot&, const TrackerSnapshot&) = default;
};

// What most torrents of a large queue leave unset or empty (idle, no error, no limits, no
// links): held apart from the snapshot and made only for a torrent that sets one.
struct TorrentSnapshotExtras {
  std::optional<double> etaSeconds;
  std::optional<double> checkingProgress;
  std::optional<std::string> lastError;
  std::vector<PeerSnapshot> peers;
  // The last speed samples, oldest first: historySamples of them, or none while every one
  // is zero; chartedHistory draws both alike.
  std::vector<double> downloadHistory;
  std::vector<double> uploadHistory;
  std::optional<std::int64_t> downloadLimitBytesPerSec;
  std::optional<std::int64_t> uploadLimitBytesPerSec;
  // What the magnet link names besides the hash, the name and the trackers.
  std::vector<std::string> webSeeds;
  std::vector<DirectPeerEndpoint> magnetPeers;

  friend bool operator==(const TorrentSnapshotExtras&, const TorrentSnapshotExtras&) = default;
};

// One torrent as every reader (interface, dock, command line) sees it.
struct TorrentSnapshot {
  std::string id;
  std::string infoHashHex;
  std::string name;
  TorrentStatus status = TorrentStatus::queued;
  TorrentCategory category = TorrentCategory::general;
  std::string saveDirectoryPath;
  bool isPrivate = false;
  bool hasMetadata = false;
  bool isSequential = false;
  std::int64_t totalSizeBytes = 0;
  std::int64_t wantedSizeBytes = 0;
  std::int64_t verifiedBytes = 0;
  std::int64_t totalDownloadedBytes = 0;
  std::int64_t totalUploadedBytes = 0;
  double downloadSpeedBytesPerSec = 0;
  double uploadSpeedBytesPerSec = 0;
  std::int64_t pieceCount = 0;
  std::int64_t pieceLength = 0;
  std::int64_t completedPieces = 0;
  std::int64_t wantedPiecesCount = 0;
  std::int64_t completedWantedPieces = 0;
  std::int64_t failedHashPieces = 0;
  std::int64_t connectedPeers = 0;
  std::int64_t knownPeers = 0;
  std::int64_t connectedSeeds = 0;
  std::int64_t trackerSeeds = 0;
  std::int64_t trackerLeechers = 0;
  double availabilityCopies = 0;
  std::int64_t healthScore = 0;
  Date addedAt{};
  std::optional<Date> completedAt;
  std::optional<std::string> createdBy;
  std::vector<TorrentFileState> files;
  std::vector<TrackerSnapshot> trackers;
  std::vector<PieceCellState> pieceMapCells;
  std::int64_t queuePosition = 0;

  // The seldom set fields, all unset while none is made.
  const TorrentSnapshotExtras& extras() const { return extras_.get(); }
  // Them to change, made at the first change.
  TorrentSnapshotExtras& editExtras() { return extras_.edit(); }

  // The torrent's magnet link, made from its hash, name, trackers, web seeds and named
  // peers when asked; empty without a hash of 40 hex digits.
  std::string magnetURI() const;

  static constexpr std::int64_t historySamples = 60;
  // A history as a chart draws it: historySamples zeros for one held empty.
  static std::vector<double> chartedHistory(const std::vector<double>& history);

  std::int64_t effectiveTargetBytes() const;
  std::int64_t remainingBytes() const;
  double progress() const;
  double remainingProgress() const;
  std::int64_t effectiveTotalPieces() const;
  std::int64_t effectiveCompletedPieces() const;
  std::int64_t remainingPieces() const;
  double shareRatio() const;
  bool isActivelyDownloadingOrVerifying() const;
  // Still an unfinished transfer for the remaining-transfers overview and the dock.
  bool isRemainingDownload() const;
  std::vector<TorrentFileState> remainingFiles() const;
  std::int64_t wantedFilesCount() const;

  friend bool operator==(const TorrentSnapshot&, const TorrentSnapshot&) = default;

 private:
  SeldomValue<TorrentSnapshotExtras> extras_;
};

// Torrents as the engine lists them: the interface holds the very rows the engine holds,
// and a row the engine changes is copied only while the interface still has it.
using TorrentRows = SharedRows<TorrentSnapshot>;

// Below 0 → 0, 1 or more → 1; a non-number → 0.
double clampUnit(double value);

// Seconds until `remainingBytes` arrive at `bytesPerSec`; only above 128 bytes per second
// and with at least one byte left, since slower rates give no useful estimate.
std::optional<double> transferETASeconds(std::int64_t remainingBytes, double bytesPerSec);

}  // namespace zarn
