/*
 * Lets the suite's apps share their state through small JSON files, one per app for live tiles and
 * one per app for statuses. Publishing encodes a record, writes it atomically and, if asked, posts
 * a notification that tells peers to read again. Reading skips what is missing, damaged or stale,
 * and file errors on the publishing side are swallowed, so callers see absent data rather than
 * exceptions. The memory summary combines such a status with kernel counters, or with a scan for
 * mounted disks when no fresh status exists. Dock hover messages travel by notification alone,
 * without a file.
 */
#include "ZarnKit/Suite/ZarnSuiteTelemetryBus.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Suite/ZarnSuiteRecordCoding.h"
#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

namespace zarn {
namespace {

// Share of the dragged frame's own area, not of the target's, that must lie over the target.
constexpr double kDropCoverage = 0.22;
// The memory sibling writes every few seconds; older means it stopped.
constexpr double kZarnRAMStatusMaxAge = 18;

// The two steps have separate handlers so that the write is still tried when creating the folder
// fails. Nothing is reported back, so a caller cannot tell whether the file was written.
void writeQuietly(const std::filesystem::path& folder, const std::filesystem::path& file, const std::string& bytes) {
  try {
    createDirectories(folder);
  } catch (const std::exception&) {
  }
  try {
    writeFileAtomically(file, bytes);
  } catch (const std::exception&) {
  }
}

// A dragged centre inside the target is enough; otherwise the overlap decides. For a dragged frame
// of 100 by 50, an overlap of 1200 gives 0.24 and matches, while 1000 gives 0.20 and does not.
bool matchesDropTarget(const ZarnRect& dragged, const ZarnRect& target) {
  // Leaves out collapsed frames and keeps the area divided by below above zero.
  if (!(dragged.width > 1 && dragged.height > 1 && target.width > 1 && target.height > 1)) return false;
  if (target.contains(dragged.midX(), dragged.midY())) return true;
  return dragged.overlapArea(target) / dragged.area() >= kDropCoverage;
}

}  // namespace

ZarnSuiteTelemetryBus& ZarnSuiteTelemetryBus::shared() {
  static ZarnSuiteTelemetryBus bus;
  return bus;
}

std::filesystem::path ZarnSuiteTelemetryBus::defaultBaseDirectory() {
  return paths::suiteDataDirectory() / "SuiteTelemetry";
}

std::filesystem::path ZarnSuiteTelemetryBus::defaultMountRoot() {
  std::string user;
  // The entry is null when the user id has no account record; the name then stays empty and the
  // result is /run/media itself. The name is copied at once because getpwuid may reuse its storage
  // on the next call.
  if (auto* entry = ::getpwuid(::geteuid())) user = entry->pw_name;
  return std::filesystem::path("/run/media") / user;
}

// The default directory is worked out only when none is passed; an empty path that is passed is
// kept.
ZarnSuiteTelemetryBus::ZarnSuiteTelemetryBus(std::optional<std::filesystem::path> baseDirectory,
                                             SystemSources sources)
    : baseDirectory_(baseDirectory ? std::move(*baseDirectory) : defaultBaseDirectory()), sources_(std::move(sources)) {}

// The file is named after the app, so a new tile replaces that app's previous one. A tile that
// cannot be encoded leaves the old file in place and notifies nobody.
void ZarnSuiteTelemetryBus::publishLiveTile(const ZarnLiveActivityTile& tile, bool notifyPeers) const {
  std::string bytes;
  try {
    bytes = writeJSON(tile.encode(), false);
  } catch (const std::exception&) {
    return;  // nothing to tell peers about
  }
  writeQuietly(liveTilesDirectory(), liveTilesDirectory() / (tile.app.lowercasedRawValue() + ".json"), bytes);
  if (notifyPeers) postTelemetryUpdated();
}

void ZarnSuiteTelemetryBus::clearLiveTile(ZarnSuiteApp app) const {
  std::error_code ec;
  // The error code form keeps a missing file or a refused removal from throwing. Peers are not
  // notified.
  std::filesystem::remove(liveTilesDirectory() / (app.lowercasedRawValue() + ".json"), ec);
}

// Each file is judged on its own: one that cannot be parsed, decoded or is too old is left out and
// the others still count.
std::vector<ZarnLiveActivityTile> ZarnSuiteTelemetryBus::readLiveTiles(Date now, double maxAgeSeconds) const {
  std::vector<ZarnLiveActivityTile> tiles;
  std::error_code ec;
  std::filesystem::directory_iterator listing(liveTilesDirectory(), ec);
  // A folder that does not exist yet simply means no tiles.
  if (ec) return tiles;
  for (const auto& entry : listing) {
    auto name = entry.path().filename().string();
    // Hidden files include the atomic writer's temporary ones.
    if (name.empty() || name.front() == '.') continue;
    if (asciiLowercased(entry.path().extension().string()) != ".json") continue;
    auto json = readJSONFile(entry.path());
    if (!json) continue;
    try {
      auto tile = ZarnLiveActivityTile::decode(*json);
      if (tile.isFresh(now, maxAgeSeconds)) tiles.push_back(std::move(tile));
    } catch (const std::exception&) {
    }
  }
  // Higher priority comes first, then the newer timestamp. Priority 2 at 12:01 precedes priority 2
  // at 12:00, and both precede priority 1 at 12:05. Full ties keep the listing order, which the
  // file system decides.
  std::stable_sort(tiles.begin(), tiles.end(), [](const auto& a, const auto& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.timestamp > b.timestamp;
  });
  return tiles;
}

// Writers and readers both take the name from here, which keeps them on the same file. An app with
// no status file gives nullopt.
std::optional<std::string_view> ZarnSuiteTelemetryBus::liveStatusFileName(ZarnSuiteApp app) {
  switch (app) {
    case ZarnSuiteApp::zarnRAM: return "zarnram-live.json";
    case ZarnSuiteApp::zarnPulse: return "zarnpulse-live.json";
    case ZarnSuiteApp::zarnKill: return "zarnkill-live.json";
    case ZarnSuiteApp::zarnMixer: return "zarnmixer-live.json";
    case ZarnSuiteApp::zarnMusic: return "zarnmusic-live.json";
    case ZarnSuiteApp::zarnFocus: return "zarnfocus-live.json";
    case ZarnSuiteApp::zarnTask: return "zarntask-live.json";
    case ZarnSuiteApp::zarnTorrent: return std::nullopt;
  }
  return std::nullopt;
}

// Does nothing for an app without a status file, and stays silent when the file is already gone.
void ZarnSuiteTelemetryBus::clearStatus(ZarnSuiteApp app) const {
  auto fileName = liveStatusFileName(app);
  if (!fileName) return;
  std::error_code ec;
  std::filesystem::remove(baseDirectory_ / *fileName, ec);
}

// Takes a function rather than finished JSON so that an exception thrown while encoding is caught
// here too. The notification does not depend on the write: after a failure peers may be told to
// read and find the previous file.
void ZarnSuiteTelemetryBus::publishStatus(std::string_view fileName, const std::function<Json()>& encode,
                                          bool notifyPeers) const {
  std::optional<std::string> bytes;
  try {
    bytes = writeJSON(encode(), false);
  } catch (const std::exception&) {
  }
  if (bytes) writeQuietly(baseDirectory_, baseDirectory_ / fileName, *bytes);
  if (notifyPeers) postTelemetryUpdated();
}

void ZarnSuiteTelemetryBus::publishRAMStatus(const ZarnRAMLiveStatus& status, bool notifyPeers) const {
  // The name is dereferenced unchecked, here and in the methods below, because each passes an app
  // that has one. The lambda may hold status by reference since it runs before publishStatus
  // returns.
  publishStatus(*liveStatusFileName(ZarnSuiteApp::zarnRAM), [&] { return status.encode(); }, notifyPeers);
}

// Posts no notification, so readers see the new values at their next read.
void ZarnSuiteTelemetryBus::publishPulseStatus(const ZarnPulseLiveStatus& status) const {
  publishStatus(*liveStatusFileName(ZarnSuiteApp::zarnPulse), [&] { return status.encode(); }, false);
}

void ZarnSuiteTelemetryBus::publishKillStatus(const ZarnKillLiveStatus& status) const {
  publishStatus(*liveStatusFileName(ZarnSuiteApp::zarnKill), [&] { return status.encode(); }, false);
}

void ZarnSuiteTelemetryBus::publishMixerStatus(const ZarnMixerLiveStatus& status, bool notifyPeers) const {
  publishStatus(*liveStatusFileName(ZarnSuiteApp::zarnMixer), [&] { return status.encode(); }, notifyPeers);
}

void ZarnSuiteTelemetryBus::publishMusicStatus(const ZarnMusicLiveStatus& status, bool notifyPeers) const {
  publishStatus(*liveStatusFileName(ZarnSuiteApp::zarnMusic), [&] { return status.encode(); }, notifyPeers);
}

void ZarnSuiteTelemetryBus::publishFocusStatus(const ZarnFocusLiveStatus& status, bool notifyPeers) const {
  publishStatus(*liveStatusFileName(ZarnSuiteApp::zarnFocus), [&] { return status.encode(); }, notifyPeers);
}

void ZarnSuiteTelemetryBus::publishTaskStatus(const ZarnTaskLiveStatus& status, bool notifyPeers) const {
  publishStatus(*liveStatusFileName(ZarnSuiteApp::zarnTask), [&] { return status.encode(); }, notifyPeers);
}

std::optional<ZarnRAMLiveStatus> ZarnSuiteTelemetryBus::readRAMStatus(Date now, double maxAgeSeconds) const {
  return readStatus<ZarnRAMLiveStatus>(*liveStatusFileName(ZarnSuiteApp::zarnRAM), now, maxAgeSeconds);
}

std::optional<ZarnPulseLiveStatus> ZarnSuiteTelemetryBus::readPulseStatus(Date now, double maxAgeSeconds) const {
  return readStatus<ZarnPulseLiveStatus>(*liveStatusFileName(ZarnSuiteApp::zarnPulse), now, maxAgeSeconds);
}

std::optional<ZarnKillLiveStatus> ZarnSuiteTelemetryBus::readKillStatus(Date now, double maxAgeSeconds) const {
  return readStatus<ZarnKillLiveStatus>(*liveStatusFileName(ZarnSuiteApp::zarnKill), now, maxAgeSeconds);
}

std::optional<ZarnMixerLiveStatus> ZarnSuiteTelemetryBus::readMixerStatus(Date now, double maxAgeSeconds) const {
  return readStatus<ZarnMixerLiveStatus>(*liveStatusFileName(ZarnSuiteApp::zarnMixer), now, maxAgeSeconds);
}

std::optional<ZarnMusicLiveStatus> ZarnSuiteTelemetryBus::readMusicStatus(Date now, double maxAgeSeconds) const {
  return readStatus<ZarnMusicLiveStatus>(*liveStatusFileName(ZarnSuiteApp::zarnMusic), now, maxAgeSeconds);
}

std::optional<ZarnFocusLiveStatus> ZarnSuiteTelemetryBus::readFocusStatus(Date now, double maxAgeSeconds) const {
  return readStatus<ZarnFocusLiveStatus>(*liveStatusFileName(ZarnSuiteApp::zarnFocus), now, maxAgeSeconds);
}

std::optional<ZarnTaskLiveStatus> ZarnSuiteTelemetryBus::readTaskStatus(Date now, double maxAgeSeconds) const {
  return readStatus<ZarnTaskLiveStatus>(*liveStatusFileName(ZarnSuiteApp::zarnTask), now, maxAgeSeconds);
}

// Starts from the kernel's counters, which serve as the whole answer or as the fallback for single
// fields. A fresh status also brings its own disk figures, so the folder scan is needed only
// without one.
ZarnVirtualMemorySummary ZarnSuiteTelemetryBus::readVirtualMemorySummary(Date now) const {
  auto kernel = readSystemMemoryCounters(sources_.memory);
  ZarnVirtualMemorySummary summary;
  summary.memory.physicalTotalBytes = kernel.physicalTotal;
  summary.memory.physicalUsedBytes = kernel.physicalUsed;
  summary.memory.compressedBytes = kernel.compressed;
  summary.memory.swapTotalBytes = kernel.swapTotal;
  summary.memory.swapUsedBytes = kernel.swapUsed;
  summary.memory.swapEncrypted = kernel.swapEncrypted;
  summary.memory.pressureLevel = kernel.pressureLevel;
  if (auto status = readRAMStatus(now, kZarnRAMStatusMaxAge)) {
    // Zero or a negative number counts as not reported: own 0 with fallback 8 gives 8, own 5 gives
    // 5.
    auto positiveOr = [](std::int64_t own, std::int64_t fallback) { return own >= 1 ? own : fallback; };
    // The whole block is copied first, replacing the kernel's pressure level and swap encryption
    // too. The five numbers are repaired afterwards; in the other order the copy would undo the
    // repairs.
    summary.memory = status->memory;
    summary.memory.physicalTotalBytes = positiveOr(status->memory.physicalTotalBytes, kernel.physicalTotal);
    summary.memory.physicalUsedBytes = positiveOr(status->memory.physicalUsedBytes, kernel.physicalUsed);
    summary.memory.compressedBytes = positiveOr(status->memory.compressedBytes, kernel.compressed);
    // For swap the larger figure wins: a status of 0 against a kernel value of 4 gives 4, and 6
    // against 4 gives 6.
    summary.memory.swapTotalBytes = std::max(status->memory.swapTotalBytes, kernel.swapTotal);
    summary.memory.swapUsedBytes = std::max(status->memory.swapUsedBytes, kernel.swapUsed);
    summary.isZarnRAMRunning = true;
    return summary;
  }
  auto disks = detectMountedZarnRAMSparseDisks();
  summary.memory.mountedSparseDiskCount = disks.count;
  summary.memory.sparseDiskVirtualBytes = disks.capacityBytes;
  summary.memory.sparseDiskActualBytes = disks.usedBytes;
  summary.memory.sparseDiskNames = std::move(disks.names);
  return summary;
}

// Collects bundle names from the pool folders, then looks for a mount point of the same name under
// the mount root and adds up its capacity.
ZarnSuiteTelemetryBus::SparseDisks ZarnSuiteTelemetryBus::detectMountedZarnRAMSparseDisks() const {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders{paths::cacheHome() / "ZarnRAM" / "Pools"};
  // The configuration is optional: if it is missing, unreadable or not an object, only the default
  // folder is searched.
  if (auto config = readJSONFile(paths::dataHome() / "ZarnRAM" / "config.json"); config && config->is_object()) {
    auto custom = trimWhitespaceAndNewlines(json::lenient<std::string>(*config, "customPoolDirectory", ""));
    // A value of nothing but whitespace counts as unset.
    if (!custom.empty()) folders.emplace_back(custom);
  }
  auto mountRoot = sources_.mountRoot ? *sources_.mountRoot : defaultMountRoot();
  SparseDisks disks;
  // Bundles of the same name in both folders lead to one mount point, which must be counted once.
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    std::error_code ec;
    // Both the constructor and increment report through ec, so a folder that is missing or fails
    // midway ends only its own turn and the next one is still searched.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      auto fileName = it->path().filename().string();
      if (fileName.empty() || fileName.front() == '.') continue;
      if (asciiLowercased(it->path().extension().string()) != ".sparsebundle") continue;
      // Work.sparsebundle gives Work, looked up as the folder Work under the mount root.
      auto name = it->path().stem().string();
      if (!seen.insert(name).second) continue;
      // The name comes from a folder listing: it is one path component.
      auto mountPoint = mountRoot / name;
      std::error_code existsError;
      if (!fs::exists(mountPoint, existsError)) continue;
      auto capacity = volumeCapacity(mountPoint);
      // Skipped before any total changes, so the count, the sums and the names describe the same
      // disks.
      if (!capacity || capacity->total < 1) continue;
      disks.count += 1;
      disks.capacityBytes = suiterecord::saturatingSum({disks.capacityBytes, capacity->total});
      // Used space is total minus available, floored at zero: 100 and 30 give 70, while 100 and
      // 120 give 0 instead of lowering the sum.
      disks.usedBytes =
          suiterecord::saturatingSum({disks.usedBytes, std::max<std::int64_t>(capacity->total - capacity->available, 0)});
      disks.names.push_back(name);
    }
  }
  return disks;
}

// Missing, unreadable and malformed files all come back as nullopt, so callers cannot tell them
// apart. The size limit passed on is 16 << 20, or 16,777,216 bytes.
std::optional<Json> ZarnSuiteTelemetryBus::readJSONFile(const std::filesystem::path& path) {
  try {
    auto text = readFileIfExists(path, std::size_t{16} << 20);
    if (!text) return std::nullopt;
    return parseJSON(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ZarnSuiteTelemetryBus::postTelemetryUpdated() {
  DistributedNotificationCenter::defaultCenter().post(telemetryUpdatedNotification);
}

// The handler is not told which record changed, so it has to read again whatever it shows.
DistributedNotificationCenter::Token ZarnSuiteTelemetryBus::observeTelemetryUpdates(std::function<void()> handler,
                                                                                   Dispatcher dispatcher) {
  return DistributedNotificationCenter::defaultCenter().observe(
      std::string(telemetryUpdatedNotification), [handler = std::move(handler)](const std::string&) { handler(); },
      std::move(dispatcher));
}

void ZarnSuiteTelemetryBus::postFocusDockHoverTarget(const std::optional<std::string>& target) {
  // The message is plain text, so the absence of a target needs a word of its own; the observer
  // below turns it back into nullopt.
  DistributedNotificationCenter::defaultCenter().post(focusDockHoverNotification, target ? *target : "none");
}

DistributedNotificationCenter::Token ZarnSuiteTelemetryBus::observeFocusDockHover(
    std::function<void(std::optional<std::string>)> handler, Dispatcher dispatcher) {
  return DistributedNotificationCenter::defaultCenter().observe(
      std::string(focusDockHoverNotification),
      [handler = std::move(handler)](const std::string& object) {
        std::optional<std::string> target;
        // Only the two known targets pass; "none" and unknown text alike reach the handler as
        // nullopt.
        if (object == "mini" || object == "studio") target = object;
        handler(target);
      },
      std::move(dispatcher));
}

// The mini target is tested first and wins when the frame matches both; an absent target never
// matches. The results are the words that observeFocusDockHover accepts, so they can be posted
// unchanged.
std::optional<std::string> ZarnSuiteTelemetryBus::detectDockDropTarget(const ZarnRect& draggedFrame,
                                                                       const std::optional<ZarnRect>& miniTarget,
                                                                       const std::optional<ZarnRect>& studioTarget) {
  if (miniTarget && matchesDropTarget(draggedFrame, *miniTarget)) return "mini";
  if (studioTarget && matchesDropTarget(draggedFrame, *studioTarget)) return "studio";
  return std::nullopt;
}

// Uses the same test as record freshness, so a process of another user counts as alive and ids of
// 0 or below do not.
bool ZarnSuiteTelemetryBus::isPIDAlive(std::int32_t pid) { return isSuiteSenderAlive(pid); }

}  // namespace zarn
