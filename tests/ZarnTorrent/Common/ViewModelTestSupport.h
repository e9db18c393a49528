#pragma once

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZarnTorrent/Common/DesktopOpener.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/ViewClock.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "tests/support/TestSupport.h"
#include "tests/ZarnTorrent/support/FedEngine.h"
#include "ZarnTorrent/Features/FeatureSet.h"

namespace zarn::test {

// A real engine for a test: its own downloads folder and port, nothing reaching past
// loopback or holding the system awake; `adjust` changes more.
inline EngineRuntimeOptions quietEngineOptions(std::filesystem::path downloads,
                                               std::function<void(TorrentSettings&)> adjust = {}) {
  EngineRuntimeOptions options;
  options.usePluginKeychain = false;
  options.adjustSettings = [downloads = std::move(downloads), adjust = std::move(adjust)](TorrentSettings& s) {
    s.defaultSaveDirectoryPath = downloads.string();
    s.listenPort = freeLoopbackPort();
    s.enableNATPMP = s.enableUPnP = s.enableDHT = s.enableLSD = false;
    s.autoBoostPublicTrackers = false;
    s.autoSyncDiscoverCatalog = false;
    s.preventSystemSleep = false;
    if (adjust) adjust(s);
  };
  return options;
}

// Runs the Qt event loop until `done` holds or the bound passes.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Asks for one telemetry pass and runs the event loop until it has answered. The answer
// may come after a timed-out wait, so what it sets outlives this call.
inline bool refreshTelemetryAndWait(TorrentViewModel& model,
                                    std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  auto answered = std::make_shared<bool>(false);
  model.refreshTelemetryNow([answered] { *answered = true; });
  return processEventsUntil([&answered] { return *answered; }, limit);
}

// Lets every answer already queued arrive.
inline void settle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

inline TorrentSnapshot torrent(std::string id, TorrentStatus status, std::string name = {},
                               TorrentCategory category = TorrentCategory::general) {
  TorrentSnapshot t;
  t.id = id;
  t.infoHashHex = std::string(40 - std::min<std::size_t>(id.size(), 40), '0') + id.substr(0, 40);
  t.name = name.empty() ? id : name;
  t.status = status;
  t.category = category;
  return t;
}

// Remembers what would have been shown or opened.
class RecordingOpener final : public DesktopOpener {
 public:
  std::vector<std::string> calls;
  void showItem(const std::filesystem::path& item) override { calls.push_back("show " + item.string()); }
  void openFolder(const std::filesystem::path& folder) override { calls.push_back("folder " + folder.string()); }
  DefaultOpenOutcome openFile(const std::filesystem::path& file) override {
    calls.push_back("open " + file.string());
    return DefaultOpenOutcome::opened;
  }
  bool openAddress(const std::string& address) override {
    calls.push_back("address " + address);
    return true;
  }
  std::optional<std::filesystem::path> findPlayer() const override { return std::nullopt; }
  bool launchPlayer(const std::filesystem::path&, const std::string&) override { return false; }
};

// A view model over a fed engine on a manual clock, with no window unless told; more
// answers are registered on `engine->fake`.
struct FedViewModel {
  std::shared_ptr<FedEngine> engine = std::make_shared<FedEngine>();
  std::shared_ptr<ManualViewClock> clock = std::make_shared<ManualViewClock>();
  bool windowVisible = false;
  std::unique_ptr<TorrentViewModel> model;

  explicit FedViewModel(std::function<void(TorrentViewModelServices&)> adjust = {}) {
    TorrentViewModelServices services;
    services.engine = engine->gateway();
    services.clock = clock;
    services.windowVisible = [this] { return windowVisible; };
    services.observeDataChanges = false;
    services.observeWake = false;
    if (adjust) adjust(services);
    model = std::make_unique<TorrentViewModel>(std::move(services));
    makeFeatureModels(*model);
    model->setLanguage(ZarnLanguage::en);
  }

  // Starts and lets the first poll pass finish.
  void start() {
    model->start();
    settle();
  }
  void advance(std::chrono::milliseconds d) {
    clock->advance(d);
    settle();
  }
};

}  // namespace zarn::test
