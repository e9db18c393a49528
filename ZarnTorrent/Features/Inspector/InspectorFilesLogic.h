#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// One file's card in the Files tab.
struct InspectorFileCard {
  std::int64_t id = 0;
  std::string path;
  std::string symbol;
  ZarnColor symbolColor;
  ZarnColor textColor;  // path and percentage
  std::string percentText;
  std::string sizeText;
  std::string stateText;
  ZarnColor stateColor;
  bool stateMonospaced = false;
  bool skipped = false;
  // The share the bar fills; a skipped file's grey fill has no minimum width.
  double fraction = 0;
  bool showsStream = false;
  bool showsReveal = false;
  bool showsOpen = false;
  int priority = 2;  // FilePriority raw value
  friend bool operator==(const InspectorFileCard&, const InspectorFileCard&) = default;
};

struct InspectorFilesTab {
  bool hasFileList = false;
  bool showsSearchRow = false;
  bool showsClearButton = false;
  std::string searchPlaceholder;
  std::string allSegmentText;
  std::string remainingSegmentText;
  bool showsEmptyText = false;
  std::vector<InspectorFileCard> shown;
};

namespace InspectorFilesLogic {

// The search row appears from this many files on.
inline constexpr std::size_t searchRowMinimumFiles = 4;

// The files shown: the remaining ones or all, then those whose path contains the
// trimmed, lower-cased query. The query applies only while the search row is shown, so a
// search typed for another torrent neither filters a small one nor hides its files.
std::vector<const TorrentFileState*> shownFiles(const TorrentSnapshot& torrent, const std::string& query,
                                                bool remainingOnly);
// The fill of a file's bar of width `barWidth`: at least 4 points for a started file,
// the plain share for a skipped one.
double fillWidth(const TorrentFileState& file, double barWidth);
InspectorFileCard card(const TorrentFileState& file, const TorrentSnapshot& torrent, ZarnLanguage language);
// The tab's texts and conditions without its cards (`shown` empty, `showsEmptyText` unset):
// a caller building the cards itself sets the empty text from how many it shows.
InspectorFilesTab heading(const TorrentSnapshot& torrent, const std::string& query, ZarnLanguage language);
InspectorFilesTab tab(const TorrentSnapshot& torrent, const std::string& query, bool remainingOnly,
                      ZarnLanguage language);

}  // namespace InspectorFilesLogic
}  // namespace zarn
