/*
 * Helpers for tests that need real files and a real engine behind the view model. The free
 * functions write and read files byte for byte and build a .torrent from a generated folder.
 * RealEngineViewModel launches an engine, puts a gateway to it under a view model and records the
 * toasts shown; its waiting methods run the Qt event loop until the model reaches the wanted
 * state. Its destructor shuts the model down before the engine stops.
 */
#pragma once

#include <QUrl>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Metadata/TorrentCreator.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/ZarnTorrentCore/support/PeerConnectionSupport.h"
#include "tests/support/TestSupport.h"
#include "ZarnTorrent/Features/FeatureSet.h"

namespace zarn::test {

inline QUrl fileURL(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder `name` of files with the given lengths under `dir`, and its .torrent beside it.
inline std::filesystem::path folderTorrent(const std::filesystem::path& dir, const std::string& name,
                                           const std::vector<std::int64_t>& lengths) {
  const auto source = dir / name;
  std::filesystem::create_directories(source);
  // The files must be complete before the torrent is created, as their contents are hashed then. A
  // length of 0 gives an empty file.
  for (std::size_t i = 0; i < lengths.size(); ++i)
    writeFile(source / ("part" + std::to_string(i) + ".bin"), std::string(static_cast<std::size_t>(lengths[i]), 'z'));
  TorrentCreationOptions options;
  options.sourceURL = source;
  const auto created = TorrentCreator::createBlocking(options);
  // The .torrent goes beside the folder, not into it, so it does not become part of the source it
  // describes.
  const auto path = dir / (name + ".torrent");
  writeFile(path, std::string_view(reinterpret_cast<const char*>(created.torrentData.data()), created.torrentData.size()));
  return path;
}

// A view model over a real engine in a temporary home, outside endpoints off, started.
struct RealEngineViewModel {
  // Members are destroyed in reverse order: the model goes before the runtime it talks to, and the
  // temporary folders are removed only after both.
  test::TempHome home;
  test::TempDir dir;
  std::unique_ptr<EngineRuntime> runtime;
  std::unique_ptr<TorrentViewModel> model;
  std::vector<std::string> toasts;

  // `useKeyring`: secrets go to the session's keyring (inside a keyring scenario).
  explicit RealEngineViewModel(bool useKeyring = false) {
    auto options = test::quietEngineOptions(dir / "downloads");
    options.usePluginKeychain = useKeyring;
    runtime = EngineRuntime::launch(std::move(options));
    TorrentViewModelServices services;
    services.engine = std::make_shared<EngineGateway>(*runtime);
    services.clock = std::make_shared<QtViewClock>();
    services.windowVisible = [] { return false; };
    services.observeWake = false;
    services.observeDataChanges = false;
    model = std::make_unique<TorrentViewModel>(std::move(services));
    makeFeatureModels(*model);
    model->setLanguage(ZarnLanguage::en);
    // Connected before start(), so a toast raised while starting is recorded as well. The signal
    // also comes when a toast disappears, hence the check that one is visible.
    QObject::connect(model.get(), &TorrentViewModel::toastChanged, [this] {
      if (model->toastVisible()) toasts.push_back(model->toastMessage().toStdString());
    });
    model->start();
  }
  ~RealEngineViewModel() {
    model->prepareForShutdown();
    runtime->stop();
  }
  bool started() { return processEventsUntil([&] { return model->publishedTelemetryCount() >= 1; }); }
  // Toasts are kept after they disappear, so this also succeeds for one shown before the call. The
  // text must match in full.
  bool waitForToast(const std::string& text) {
    return processEventsUntil([&] { return std::find(toasts.begin(), toasts.end(), text) != toasts.end(); });
  }
  // Looks only at what is recorded so far and does not wait. rfind at position 0 matches the start
  // of the text alone.
  bool toasted(const std::string& prefix) const {
    for (const auto& t : toasts)
      if (t.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // The queued torrent with this info hash, once the telemetry shows it.
  std::optional<TorrentSnapshot> torrent(const std::string& infoHashHex) const {
    // Returns a copy, which stays valid when the next telemetry replaces the list.
    for (const auto& t : model->telemetry().torrents)
      if (t.infoHashHex == infoHashHex) return t;
    return std::nullopt;
  }
};

}  // namespace zarn::test
