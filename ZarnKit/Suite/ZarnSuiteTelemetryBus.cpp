#include "ZarnKit/Suite/ZarnSuiteTelemetryBus.h"

#include <algorithm>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

namespace zarn {
namespace {

constexpr double kDropCoverage = 0.22;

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

bool matchesDropTarget(const ZarnRect& dragged, const ZarnRect& target) {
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

ZarnSuiteTelemetryBus::ZarnSuiteTelemetryBus(std::optional<std::filesystem::path> baseDirectory)
    : baseDirectory_(baseDirectory ? std::move(*baseDirectory) : defaultBaseDirectory()) {}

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
  std::filesystem::remove(liveTilesDirectory() / (app.lowercasedRawValue() + ".json"), ec);
}

std::vector<ZarnLiveActivityTile> ZarnSuiteTelemetryBus::readLiveTiles(Date now, double maxAgeSeconds) const {
  std::vector<ZarnLiveActivityTile> tiles;
  std::error_code ec;
  std::filesystem::directory_iterator listing(liveTilesDirectory(), ec);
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
  std::stable_sort(tiles.begin(), tiles.end(), [](const auto& a, const auto& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.timestamp > b.timestamp;
  });
  return tiles;
}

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

void ZarnSuiteTelemetryBus::clearStatus(ZarnSuiteApp app) const {
  auto fileName = liveStatusFileName(app);
  if (!fileName) return;
  std::error_code ec;
  std::filesystem::remove(baseDirectory_ / *fileName, ec);
}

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

std::optional<Json> ZarnSuiteTelemetryBus::readJSONFile(const std::filesystem::path& path) {
  try {
    auto text = readFileIfExists(path);
    if (!text) return std::nullopt;
    return parseJSON(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ZarnSuiteTelemetryBus::postTelemetryUpdated() {
  DistributedNotificationCenter::defaultCenter().post(telemetryUpdatedNotification);
}

DistributedNotificationCenter::Token ZarnSuiteTelemetryBus::observeTelemetryUpdates(std::function<void()> handler,
                                                                                   Dispatcher dispatcher) {
  return DistributedNotificationCenter::defaultCenter().observe(
      std::string(telemetryUpdatedNotification), [handler = std::move(handler)](const std::string&) { handler(); },
      std::move(dispatcher));
}

void ZarnSuiteTelemetryBus::postFocusDockHoverTarget(const std::optional<std::string>& target) {
  DistributedNotificationCenter::defaultCenter().post(focusDockHoverNotification, target ? *target : "none");
}

DistributedNotificationCenter::Token ZarnSuiteTelemetryBus::observeFocusDockHover(
    std::function<void(std::optional<std::string>)> handler, Dispatcher dispatcher) {
  return DistributedNotificationCenter::defaultCenter().observe(
      std::string(focusDockHoverNotification),
      [handler = std::move(handler)](const std::string& object) {
        std::optional<std::string> target;
        if (object == "mini" || object == "studio") target = object;
        handler(target);
      },
      std::move(dispatcher));
}

std::optional<std::string> ZarnSuiteTelemetryBus::detectDockDropTarget(const ZarnRect& draggedFrame,
                                                                       const std::optional<ZarnRect>& miniTarget,
                                                                       const std::optional<ZarnRect>& studioTarget) {
  if (miniTarget && matchesDropTarget(draggedFrame, *miniTarget)) return "mini";
  if (studioTarget && matchesDropTarget(draggedFrame, *studioTarget)) return "studio";
  return std::nullopt;
}

bool ZarnSuiteTelemetryBus::isPIDAlive(std::int32_t pid) { return isSuiteSenderAlive(pid); }

}  // namespace zarn
