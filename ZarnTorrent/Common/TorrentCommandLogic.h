#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnTorrentCore/Model/TorrentOperationReports.h"

// The commands on one torrent without Qt: the long actions' feedback and texts, and where
// a torrent's files lie.
namespace zarn::TorrentCommandLogic {

// The recheck, re-announce, boost and move snapshots and texts.
ActionFeedbackSnapshot recheckRunning(std::int64_t pieceCount, ZarnLanguage language);
ActionFeedbackSnapshot recheckFinished(const RecheckReport& report, WallTime now, ZarnLanguage language);
std::string recheckTorrentGone(ZarnLanguage language);
ActionFeedbackSnapshot reannounceRunning(std::size_t trackerCount, ZarnLanguage language);
ActionFeedbackSnapshot reannounceFinished(const TrackerReannounceReport& report, WallTime now, ZarnLanguage language);
ActionFeedbackSnapshot boostPrivate(WallTime now, ZarnLanguage language);
ActionFeedbackSnapshot boostRunning(ZarnLanguage language);
ActionFeedbackSnapshot boostFinished(std::int64_t added, std::int64_t durationMs, WallTime now, ZarnLanguage language);
std::string moveTitle(const std::string& name, ZarnLanguage language);
ActionFeedbackSnapshot moveRunning(const std::string& folder, ZarnLanguage language);
ActionFeedbackSnapshot moveFailed(const std::string& description, WallTime now, ZarnLanguage language);
ActionFeedbackSnapshot moveFinished(const StorageMoveReport& report, const std::string& folder, WallTime now,
                                    ZarnLanguage language);
// The folder's last path component ("/a/b/" → "b").
std::string lastComponent(const std::filesystem::path& folder);

// Why a command chosen on a torrent did not run; the texts its toast shows.
enum class NotRun { torrentGone, recheckRunning, reannounceRunning, moveRunning };
std::string notRunText(NotRun reason, ZarnLanguage language);

// The file's place inside the save folder, each component sanitized; none when it would
// lie outside the folder or be the folder itself.
std::optional<std::filesystem::path> resolvedFilePath(const std::string& saveDirectoryPath,
                                                      const std::vector<std::string>& pathComponents);
// What revealing a torrent shows: its item in the save folder when the name is one safe
// component inside it and exists, else the save folder.
struct RevealTarget {
  std::filesystem::path path;
  bool selectItem = false;  // true: show it selected; false: open the folder
};
RevealTarget torrentRevealTarget(const std::string& saveDirectoryPath, const std::string& name);
// The export's proposed file name: every "/" as "_", then ".torrent".
std::string exportFileName(const std::string& name);

}  // namespace zarn::TorrentCommandLogic
