#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrent/Common/WorkspaceTint.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// The figures of a snapshot that a transfer card shows: two torrents equal in these have
// cards that read the same, so a list can keep these and make the texts when read.
struct TorrentRowCardFigures {
  TorrentStatus status = TorrentStatus::queued;
  TorrentCategory category = TorrentCategory::general;
  bool isPrivate = false;
  bool isSequential = false;
  bool hasMetadata = false;
  bool remainingShown = false;  // the remaining size and share
  std::optional<std::int64_t> downloadLimit;
  std::optional<std::int64_t> uploadLimit;
  std::int64_t verifiedBytes = 0;
  std::int64_t wantedBytes = 0;  // the wanted size, else the whole
  std::int64_t connectedPeers = 0;
  std::int64_t connectedSeeds = 0;
  std::optional<double> etaSeconds;
  double progress = 0;
  double downloadSpeed = 0;
  double uploadSpeed = 0;
  std::int64_t healthScore = 0;
  double availabilityCopies = 0;
  double ratio = 0;
  std::int64_t wantedFiles = 0;
  std::int64_t remainingFiles = 0;

  static TorrentRowCardFigures of(const TorrentSnapshot& torrent);
  friend bool operator==(const TorrentRowCardFigures&, const TorrentRowCardFigures&) = default;
};

// What one transfer card of the queue shows, worked out from its snapshot alone.
struct TorrentRowCardLook {
  // Header.
  std::string badgeSymbol;
  std::string statusLabel;
  WorkspaceTint progressTint = WorkspaceTint::textSecondary;
  bool showsLock = false;
  std::string lockTooltip;
  bool showsSequential = false;
  std::optional<std::string> limitBadge;  // "↓2.0 MB/s ↑500.0 KB/s"
  std::string limitTooltip;
  // Status line.
  std::string sizeSummary;
  std::optional<std::string> remainingPill;  // "Left: 1.5 MB"
  std::string swarmText;
  std::optional<std::string> etaText;  // "· ETA 01:05"
  // Stats row.
  std::string percentText;                   // "42.5%"
  std::optional<std::string> percentLeftText;  // "(57.5% left)"
  std::string downloadRate;
  bool downloadMoving = false;
  std::string uploadRate;
  bool uploadMoving = false;
  std::optional<std::string> filesToggleText;  // "1/2 files left"
  std::int64_t healthScore = 0;
  WorkspaceTint healthTint = WorkspaceTint::danger;
  std::string healthTooltip;
  std::string ratioText;
  std::string categoryLabel;
  // The bar's colours (start and end of the view pair) and fraction.
  ZarnColor startColor;
  ZarnColor endColor;
  double progress = 0;
};

// One command of the card's menus.
enum class TorrentRowCommand {
  togglePause, reveal, forceStart, forceReannounce, moveStorage, exportTorrent, copyMagnet, copyInfoHash,
  forceRecheck, setSequential, removeFromQueue, removeAndDelete,
  moveTop, moveUp, moveDown, moveBottom,
  categoryGeneral, categoryMovies, categoryMusic, categorySoftware, categoryLinuxISO, categoryDocuments,
  categoryGames
};

struct TorrentRowMenuEntry {
  enum class Kind { button, destructiveButton, toggle, submenu, divider };
  Kind kind = Kind::button;
  std::optional<TorrentRowCommand> command;  // none for a divider or a submenu
  std::string text;
  bool enabled = true;
  bool checked = false;  // the toggle's state
  std::vector<TorrentRowMenuEntry> children;
};

// One glyph button of the card's action strip.
struct TorrentRowActionButton {
  std::string symbol;
  std::string tooltip;  // empty: none
  bool bold = false;
  std::optional<TorrentRowCommand> command;  // none: opens the commands menu
};

struct TorrentRowFileLine {
  std::int64_t id = 0;
  std::string name;
  double progress = 0;
  std::string percentText;  // "%.0f%%"
  std::string remainingText;  // "1.5 MB left" | "Kalan: 1.5 MB"
};

struct TorrentRowFilesBreakdown {
  std::vector<TorrentRowFileLine> lines;
  std::int64_t overflowCount = 0;
  std::optional<std::string> overflowLinkText;
};

namespace TorrentRowCard {

inline constexpr double barMinimumFill = 5;
inline constexpr double fileBarMinimumFill = 4;
inline constexpr std::size_t shownRemainingFiles = 6;

// Checking, fetching metadata, downloading or seeding: pause offered, else resume.
[[nodiscard]] bool isRunning(TorrentStatus status);
// What the pause-or-resume control of a running (see isRunning) or a stopped transfer says.
[[nodiscard]] std::string pauseOrResumeText(bool running, ZarnLanguage language);
// Queued, paused or error: "Force Start Now" offered. A completed transfer is neither.
[[nodiscard]] bool isForceStartable(TorrentStatus status);

// The files the remaining-files list shows, counted without copying them.
[[nodiscard]] std::int64_t remainingFilesCount(const TorrentSnapshot& torrent);
// min(max(m, W·p), W), where m is `minimum` for a begun transfer (p above 0) and 0 otherwise.
[[nodiscard]] double fillWidth(double width, double progress, double minimum);
// Uploaded over max(verified, downloaded); 99.9 when nothing came in but something went out.
[[nodiscard]] double ratio(const TorrentSnapshot& torrent);
// success from 70 to 100, warning from 35 to 69, danger otherwise.
[[nodiscard]] WorkspaceTint healthTint(std::int64_t score);
[[nodiscard]] std::string badgeSymbol(TorrentStatus status);
[[nodiscard]] WorkspaceTint progressTint(TorrentStatus status);
[[nodiscard]] std::optional<std::string> limitBadge(const TorrentSnapshot& torrent);

// The look's texts one at a time, as a list reads them.
[[nodiscard]] std::string lockTooltip(ZarnLanguage language);
[[nodiscard]] std::optional<std::string> limitBadge(const TorrentRowCardFigures& figures);
[[nodiscard]] std::string limitTooltip(ZarnLanguage language);
[[nodiscard]] std::string sizeSummary(const TorrentRowCardFigures& figures, ZarnLanguage language);
[[nodiscard]] std::optional<std::string> remainingPill(const TorrentRowCardFigures& figures, ZarnLanguage language);
[[nodiscard]] std::string swarmText(const TorrentRowCardFigures& figures, ZarnLanguage language);
[[nodiscard]] std::optional<std::string> etaText(const TorrentRowCardFigures& figures);
[[nodiscard]] std::string percentText(const TorrentRowCardFigures& figures);
[[nodiscard]] std::optional<std::string> percentLeftText(const TorrentRowCardFigures& figures, ZarnLanguage language);
[[nodiscard]] std::optional<std::string> filesToggleText(const TorrentRowCardFigures& figures, ZarnLanguage language);
[[nodiscard]] std::string healthTooltip(const TorrentRowCardFigures& figures, ZarnLanguage language);
[[nodiscard]] std::string ratioText(const TorrentRowCardFigures& figures, ZarnLanguage language);

[[nodiscard]] TorrentRowCardLook look(const TorrentRowCardFigures& figures, ZarnLanguage language);
[[nodiscard]] TorrentRowCardLook look(const TorrentSnapshot& torrent, ZarnLanguage language);
// The strip of a running (see isRunning) or a stopped transfer.
[[nodiscard]] std::vector<TorrentRowActionButton> actionButtons(bool running, ZarnLanguage language);
// The fourteen entries of the commands menu, in order.
[[nodiscard]] std::vector<TorrentRowMenuEntry> menuItems(const TorrentSnapshot& torrent, ZarnLanguage language);
// Pause or resume, reveal, a divider, then the fourteen entries.
[[nodiscard]] std::vector<TorrentRowMenuEntry> contextMenu(const TorrentSnapshot& torrent, ZarnLanguage language);
[[nodiscard]] TorrentRowFilesBreakdown filesBreakdown(const TorrentSnapshot& torrent, ZarnLanguage language);

}  // namespace TorrentRowCard
}  // namespace zarn
