#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Model/EngineTelemetrySnapshot.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

struct DiscoverCatalogSyncMeta;

// The settings page without Qt: what each control shows of the settings record, the
// record one edit of it makes (only its own field or fields differ), and every text.
namespace SettingsPageLogic {

// The switches bound to settings; the peer-exchange one writes PEX and LSD together.
enum class Switch {
  autoSyncCatalog,
  smartSubfolders,
  watchFolderEnabled,
  deleteWatchedFiles,
  natPMP,
  upnp,
  dht,
  peerExchangeAndLSD,
  autoBoostTrackers,
  webSeed,
  speedSchedule,
  preventSleep,
  clipboardMagnets,
  sequentialByDefault,
  launcherProgress,
  liveTile,
  completionNotice,
  confirmQuit,
};
[[nodiscard]] bool isOn(const TorrentSettings& settings, Switch control);
[[nodiscard]] TorrentSettings withSwitch(TorrentSettings settings, Switch control, bool on);

enum class Stepper { maxPeers, maxActiveDownloads, maxActiveSeeds, scheduleStartHour, scheduleEndHour };
struct StepperRange {
  std::int64_t minimum;
  std::int64_t maximum;
  std::int64_t step;
};
[[nodiscard]] StepperRange range(Stepper control);
[[nodiscard]] std::int64_t value(const TorrentSettings& settings, Stepper control);
// The value moved into the stepper's range; the range does not wrap.
[[nodiscard]] TorrentSettings withStepper(TorrentSettings settings, Stepper control, std::int64_t value);
[[nodiscard]] std::string stepperTitle(const TorrentSettings& settings, Stepper control, ZarnLanguage language);

// The pop-up lists of fixed values.
enum class Choice { ramCacheSize, downloadLimit, uploadLimit, seedingRatio };
[[nodiscard]] std::vector<std::string> choiceLabels(Choice control, ZarnLanguage language);
// The option the stored value selects; -1 when it matches none (a hand-edited value).
[[nodiscard]] int selectedIndex(const TorrentSettings& settings, Choice control);
// An index outside the list changes nothing.
[[nodiscard]] TorrentSettings withChoice(TorrentSettings settings, Choice control, int index);

// Trimmed keystroke by keystroke; blank stores absent.
[[nodiscard]] TorrentSettings withCatalogURL(TorrentSettings settings, std::string_view typed);
// The empty name ("Any Interface (Off)") stores absent; any other is stored as chosen.
[[nodiscard]] std::string anyInterfaceLabel(ZarnLanguage language);
[[nodiscard]] TorrentSettings withBoundInterface(TorrentSettings settings, std::string_view name);
[[nodiscard]] std::uint16_t clampedListenPort(std::int64_t entered);
[[nodiscard]] TorrentSettings withListenPort(TorrentSettings settings, std::int64_t entered);
[[nodiscard]] TorrentSettings withDownloadFolder(TorrentSettings settings, const std::filesystem::path& folder);
// Choosing a watch folder switches watching on in the same record.
[[nodiscard]] TorrentSettings withWatchFolder(TorrentSettings settings, const std::filesystem::path& folder);

// "Hit: 0% · 0 B / 64 MB", the same in every language.
[[nodiscard]] std::string cacheHitLine(const DiskCacheStats& stats, std::int64_t ramCacheSizeMB);
// "FD Pool: 3/64 · Writes: 12".
[[nodiscard]] std::string descriptorPoolLine(const DiskCacheStats& stats);
// "v2026.1 · 12 engines · 40 picks".
[[nodiscard]] std::string catalogStatusLine(const DiscoverCatalogSyncMeta& meta, ZarnLanguage language);
// "Last sync notice: …" while the catalogue's last sync left an error.
[[nodiscard]] std::optional<std::string> catalogNotice(const DiscoverCatalogSyncMeta& meta, ZarnLanguage language);

struct InterfaceStatus {
  std::string text;
  bool online = false;
};
// The bound interface as the engine reports it; none while nothing is bound.
[[nodiscard]] std::optional<InterfaceStatus> interfaceStatus(const EngineTelemetrySnapshot& telemetry);
[[nodiscard]] std::string blocklistCountsLine(const EngineTelemetrySnapshot& telemetry, ZarnLanguage language);

enum class PortStatusKind { none, mapped, listening };
struct PortStatus {
  PortStatusKind kind = PortStatusKind::none;
  std::string text;
};
// Only the telemetry decides: a port just saved shows once the engine reports it.
[[nodiscard]] PortStatus portStatus(const EngineTelemetrySnapshot& telemetry);

// The watch folder, or "No watch folder selected".
[[nodiscard]] std::string watchFolderLine(const TorrentSettings& settings, ZarnLanguage language);
// The schedule switch's title: its prefix and the window, "09:00–18:00".
[[nodiscard]] std::string scheduleSwitchTitle(const TorrentSettings& settings, ZarnLanguage language);

struct LegendDot {
  TorrentCategory category;
  std::string label;
};
// The launcher slider's colour legend, in its fixed order (no dot for general).
[[nodiscard]] std::vector<LegendDot> launcherLegend(ZarnLanguage language);

// Every fixed text of the page, by name.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> texts(ZarnLanguage language);

}  // namespace SettingsPageLogic
}  // namespace zarn
