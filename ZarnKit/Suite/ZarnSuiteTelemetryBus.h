#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/Geometry.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Platform/DistributedNotificationCenter.h"
#include "ZarnKit/Platform/SystemMemory.h"
#include "ZarnKit/Runtime/Dispatcher.h"
#include "ZarnKit/Suite/ZarnFocusLiveStatus.h"
#include "ZarnKit/Suite/ZarnKillLiveStatus.h"
#include "ZarnKit/Suite/ZarnLiveActivityTile.h"
#include "ZarnKit/Suite/ZarnMixerLiveStatus.h"
#include "ZarnKit/Suite/ZarnMusicLiveStatus.h"
#include "ZarnKit/Suite/ZarnPulseLiveStatus.h"
#include "ZarnKit/Suite/ZarnRAMLiveStatus.h"
#include "ZarnKit/Suite/ZarnSuiteApp.h"
#include "ZarnKit/Suite/ZarnTaskLiveStatus.h"
#include "ZarnKit/Suite/ZarnVirtualMemorySummary.h"

namespace zarn {

// Small status records shared by the suite's apps through one folder: a live
// tile per app in "LiveTiles/", a live-status file per sibling that has one.
// Readers keep only fresh records whose writer still runs; the telemetry-updated
// notice tells peers to look again. Files are compact JSON with whole-second
// ISO 8601 dates, written atomically.
//
// No lock, no thread: the fields never change and every call runs on the
// caller's thread. Nothing throws and nothing is reported: write errors are
// absorbed, unreadable files skipped.
class ZarnSuiteTelemetryBus {
 public:
  static constexpr std::string_view telemetryUpdatedNotification = "com.halvorn.suite.telemetryUpdated";
  static constexpr std::string_view focusDockHoverNotification = "com.halvorn.suite.focusDockHover";

  // The process-wide bus on the default folder.
  static ZarnSuiteTelemetryBus& shared();
  // Halvorn/SuiteTelemetry under the data home.
  static std::filesystem::path defaultBaseDirectory();

  // Where the memory summary looks besides the shared folder.
  struct SystemSources {
    SystemMemorySources memory;
    // Where the memory sibling's sparse disk images are mounted, one folder
    // per image name; none: /run/media/<user>/.
    std::optional<std::filesystem::path> mountRoot;
  };
  static std::filesystem::path defaultMountRoot();

  // Creates nothing on disk.
  explicit ZarnSuiteTelemetryBus(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                                 SystemSources sources = {});

  [[nodiscard]] const std::filesystem::path& baseDirectory() const { return baseDirectory_; }

  // Writes the app's tile, replacing the last one; posts the telemetry-updated
  // notice when asked, also after a failed write (not after a tile that could
  // not be encoded).
  void publishLiveTile(const ZarnLiveActivityTile& tile, bool notifyPeers) const;
  void clearLiveTile(ZarnSuiteApp app) const;
  // The fresh tiles, higher priority first, then newer first, then listing order.
  [[nodiscard]] std::vector<ZarnLiveActivityTile> readLiveTiles(Date now, double maxAgeSeconds) const;

  // The fixed live-status file of the siblings that have one.
  static std::optional<std::string_view> liveStatusFileName(ZarnSuiteApp app);
  // Deletes the app's live-status file; nothing for an app without one.
  void clearStatus(ZarnSuiteApp app) const;

  // The siblings' live statuses. The pulse and process statuses never notify.
  void publishRAMStatus(const ZarnRAMLiveStatus& status, bool notifyPeers) const;
  void publishPulseStatus(const ZarnPulseLiveStatus& status) const;
  void publishKillStatus(const ZarnKillLiveStatus& status) const;
  void publishMixerStatus(const ZarnMixerLiveStatus& status, bool notifyPeers) const;
  void publishMusicStatus(const ZarnMusicLiveStatus& status, bool notifyPeers) const;
  void publishFocusStatus(const ZarnFocusLiveStatus& status, bool notifyPeers) const;
  void publishTaskStatus(const ZarnTaskLiveStatus& status, bool notifyPeers) const;
  // The status when its file reads, decodes and is fresh; a stale file stays.
  [[nodiscard]] std::optional<ZarnRAMLiveStatus> readRAMStatus(Date now, double maxAgeSeconds) const;
  [[nodiscard]] std::optional<ZarnPulseLiveStatus> readPulseStatus(Date now, double maxAgeSeconds) const;
  [[nodiscard]] std::optional<ZarnKillLiveStatus> readKillStatus(Date now, double maxAgeSeconds) const;
  [[nodiscard]] std::optional<ZarnMixerLiveStatus> readMixerStatus(Date now, double maxAgeSeconds) const;
  [[nodiscard]] std::optional<ZarnMusicLiveStatus> readMusicStatus(Date now, double maxAgeSeconds) const;
  [[nodiscard]] std::optional<ZarnFocusLiveStatus> readFocusStatus(Date now, double maxAgeSeconds) const;
  [[nodiscard]] std::optional<ZarnTaskLiveStatus> readTaskStatus(Date now, double maxAgeSeconds) const;

  // The kernel's figures, merged with the memory sibling's status when one at
  // most 18 s old from a running writer is there; otherwise the sibling's
  // mounted sparse disks are found by looking at its pool folders.
  [[nodiscard]] ZarnVirtualMemorySummary readVirtualMemorySummary(Date now) const;

  // The live-status records go through these two: `encode` gives the record's
  // JSON (it may throw: nothing is written then, the notice still goes out).
  void publishStatus(std::string_view fileName, const std::function<Json()>& encode, bool notifyPeers) const;
  // The record when its file reads, decodes (Record::decode) and is fresh.
  template <typename Record>
  std::optional<Record> readStatus(std::string_view fileName, Date now, double maxAgeSeconds) const {
    auto json = readJSONFile(baseDirectory_ / fileName);
    if (!json) return std::nullopt;
    try {
      auto record = Record::decode(*json);
      if (record.isFresh(now, maxAgeSeconds)) return record;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }

  // One handler call per telemetry-updated notice, through `dispatcher`. Stop
  // with DistributedNotificationCenter::defaultCenter().remove(token).
  static DistributedNotificationCenter::Token observeTelemetryUpdates(std::function<void()> handler,
                                                                      Dispatcher dispatcher);

  // The focus dock's hover: a target name, or "none" on the bus when there is none.
  static void postFocusDockHoverTarget(const std::optional<std::string>& target);
  // The handler gets "mini" or "studio", spelt exactly so, and none for anything else.
  static DistributedNotificationCenter::Token observeFocusDockHover(
      std::function<void(std::optional<std::string>)> handler, Dispatcher dispatcher);

  // Which dock target a window dropped at `draggedFrame` lands on: "mini" is
  // tried before "studio". A target matches when it holds the frame's centre or
  // covers at least 22 % of the frame; both rectangles must exceed 1 point each way.
  static std::optional<std::string> detectDockDropTarget(const ZarnRect& draggedFrame,
                                                         const std::optional<ZarnRect>& miniTarget,
                                                         const std::optional<ZarnRect>& studioTarget);

  // True when the process exists (EPERM, another user's process, counts).
  static bool isPIDAlive(std::int32_t pid);

 private:
  static std::optional<Json> readJSONFile(const std::filesystem::path& path);
  static void postTelemetryUpdated();
  [[nodiscard]] std::filesystem::path liveTilesDirectory() const { return baseDirectory_ / "LiveTiles"; }

  struct SparseDisks {
    std::int64_t count = 0;
    std::int64_t capacityBytes = 0;
    std::int64_t usedBytes = 0;
    std::vector<std::string> names;
  };
  [[nodiscard]] SparseDisks detectMountedZarnRAMSparseDisks() const;

  std::filesystem::path baseDirectory_;
  SystemSources sources_;
};

}  // namespace zarn
