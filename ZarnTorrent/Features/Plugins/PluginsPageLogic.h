#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrent/Common/WorkspaceTint.h"
#include "ZarnTorrentCore/Model/EngineTelemetrySnapshot.h"
#include "ZarnTorrentCore/Plugins/PluginSnapshot.h"

namespace zarn {

using PluginDrafts = std::map<std::string, std::map<std::string, std::string>>;

// The Plug-ins page's own state; made anew each time the page is placed, dropped when it is left.
struct PluginsViewState {
  std::optional<TorrentPluginCategory> selectedCategory;
  std::optional<std::string> expandedPluginID = std::string("socks5-http-proxy");
  std::optional<std::string> testingPluginID;
  std::optional<PluginSnapshot> pendingUninstallPlugin;
  PluginDrafts draftValues;
  PluginDrafts draftSecrets;
};

// What a save sends: the value draft (or the stored values) and the typed secrets that are not blank.
struct PluginConfigSave {
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> secrets;
};

}  // namespace zarn

// The Plug-ins page's rules, worked out from the snapshots and the page state alone.
namespace zarn::PluginsPageLogic {

// On appear: a category the Discover page asked for is adopted once (and the request consumed).
void adoptPreferredCategory(PluginsViewState& ui, std::optional<TorrentPluginCategory>& preferred);

[[nodiscard]] std::vector<PluginSnapshot> filteredPlugins(const std::vector<PluginSnapshot>& plugins,
                                                          const std::optional<TorrentPluginCategory>& category);
void seedDrafts(PluginsViewState& ui, const PluginSnapshot& plugin);
// Takes what goes to the view model and empties the plug-in's typed secrets.
[[nodiscard]] PluginConfigSave saveDrafts(PluginsViewState& ui, const PluginSnapshot& plugin);

[[nodiscard]] std::string effectiveValue(const PluginsViewState& ui, const PluginSnapshot& plugin,
                                         const PluginConfigField& field);
void writeValue(PluginsViewState& ui, const PluginSnapshot& plugin, const std::string& fieldID, std::string value);
void writeSecret(PluginsViewState& ui, const std::string& pluginID, const std::string& fieldID, std::string value);
[[nodiscard]] std::string secretDraft(const PluginsViewState& ui, const std::string& pluginID,
                                      const std::string& fieldID);
[[nodiscard]] bool toggleIsOn(std::string_view value);

// Configure / Hide: collapses the expanded card, or seeds and expands this one.
void toggleExpanded(PluginsViewState& ui, const PluginSnapshot& plugin);
// A finished test clears the single testing slot, whichever plug-in holds it.
void testStarted(PluginsViewState& ui, const std::string& pluginID);
void testFinished(PluginsViewState& ui);

struct HealthBadge {
  WorkspaceTint tint = WorkspaceTint::textSecondary;
  std::string text;
};
// None for a disabled plug-in.
[[nodiscard]] std::optional<HealthBadge> healthBadge(const PluginHealthState& health);

struct KindBadge {
  std::string text;
  WorkspaceTint tint = WorkspaceTint::accent;  // checkingViolet for an external plug-in
};
[[nodiscard]] KindBadge kindBadge(const PluginSnapshot& plugin, ZarnLanguage language);
[[nodiscard]] WorkspaceTint permissionTint(PluginPermission permission);

enum class TrustBanner { none, trusted, awaitingApproval, changedOnDisk };
[[nodiscard]] TrustBanner trustBanner(const PluginSnapshot& plugin);
[[nodiscard]] std::string trustTitle(TrustBanner banner, ZarnLanguage language);

// The file Files and Inspect Code reveal; none without an install folder.
[[nodiscard]] std::optional<std::string> manifestPath(const PluginSnapshot& plugin);

struct CategoryPill {
  std::optional<TorrentPluginCategory> category;
  std::string title;
  bool selected = false;
};
[[nodiscard]] std::vector<CategoryPill> categoryPills(const std::vector<PluginSnapshot>& plugins,
                                                      const std::optional<TorrentPluginCategory>& selected,
                                                      ZarnLanguage language);
// "<n> third-party installed"; none while no external plug-in is installed.
[[nodiscard]] std::optional<std::string> externalCountText(const std::vector<PluginSnapshot>& plugins,
                                                           ZarnLanguage language);

struct RouteChip {
  std::string label;
  bool active = false;
};
[[nodiscard]] RouteChip proxyChip(const EngineTelemetrySnapshot& telemetry, ZarnLanguage language);
[[nodiscard]] RouteChip vpnChip(const EngineTelemetrySnapshot& telemetry, ZarnLanguage language);
[[nodiscard]] std::optional<std::string> exitIPText(const EngineTelemetrySnapshot& telemetry);

// The form's footer note, only with a secret field; it names the keyring only when there is one.
[[nodiscard]] std::optional<std::string> secretsNote(const PluginSnapshot& plugin, bool keyringAvailable,
                                                     ZarnLanguage language);
[[nodiscard]] std::string secretPrompt(const PluginSnapshot& plugin, const PluginConfigField& field,
                                       ZarnLanguage language);
// The save toast: whether every sent secret reached the keyring.
[[nodiscard]] std::string savedToast(bool secretsInKeyring, ZarnLanguage language);

[[nodiscard]] std::vector<std::pair<std::string, std::string>> texts(ZarnLanguage language);

}  // namespace zarn::PluginsPageLogic
