#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrent/Common/TorrentViewKinds.h"
#include "ZarnTorrent/Common/WorkspaceTint.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// What fills the window beside the sidebar.
enum class WorkspacePage { queue, discover, rss, plugins, settings, versionLogs };

// The turtle toggle's look.
struct WorkspaceTurtleLook {
  bool active = false;
  std::string symbol;
  WorkspaceTint tint = WorkspaceTint::accent;
  std::string text;
};

// The frame's decisions: page, banners, toolbar and quick capture bar, queue header.
namespace WorkspaceFrame {

[[nodiscard]] WorkspacePage page(TorrentSidebarFilter filter);
// Only a named bound interface that is offline.
[[nodiscard]] bool showsKillSwitchBanner(const std::optional<std::string>& boundInterface, bool interfaceOnline);
[[nodiscard]] std::string killSwitchMessage(const std::string& interfaceName, ZarnLanguage language);
// Any detected link, the empty one included.
[[nodiscard]] bool showsClipboardBanner(const std::optional<std::string>& detected);
[[nodiscard]] WorkspaceTurtleLook turtleLook(bool altSpeedEnabled, ZarnLanguage language);
// Start needs text beyond white space; the clear button shows for any text at all.
[[nodiscard]] bool startEnabled(const std::string& quickInput);
[[nodiscard]] bool showsClearInput(const std::string& quickInput);
// "Clear Done" shows while any transfer, listed or not, is completed (seeding does not count).
[[nodiscard]] bool showsClearDone(const TorrentRows& allTorrents);

// The hero's four chips: symbol and text (only the last one is translated).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> featureChips(ZarnLanguage language);

// Every fixed text of the frame, banners, toolbar, quick capture bar, queue column,
// hero, drop highlight and remove dialog, by name.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> texts(ZarnLanguage language);

}  // namespace WorkspaceFrame
}  // namespace zarn
