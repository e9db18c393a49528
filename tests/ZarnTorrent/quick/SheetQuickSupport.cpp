/*
 * Gives the QML sheet suites a real view model over a fake engine, along with files and torrents
 * made in a temporary folder. Registry fetches are answered at once from documents the suite has
 * scripted, while installs and provider tests are held. A suite can therefore look at a sheet in
 * its waiting state, check the pending count, and then answer everything held in one call. The
 * answering calls settle before they return, so QML can check the result straight away.
 */
#include "tests/ZarnTorrent/quick/SheetQuickSupport.h"

#include <QAccessible>
#include <QDir>
#include <QtQml/qqml.h>

#include <fstream>
#include <map>
#include <utility>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/ViewClock.h"
#include "ZarnTorrentCore/Metadata/TorrentCreator.h"
#include "tests/ZarnKitUI/KitUITestSupport.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "ZarnTorrent/Features/FeatureSet.h"

namespace {

void writeFile(const std::filesystem::path& path, std::size_t length, char fill) {
  std::ofstream out(path, std::ios::binary);
  const std::string bytes(length, fill);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

QUrl urlOf(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// The sheets' plug-in and provider operations answered by the suite, so each state of
// the views can be held and looked at; the live answers are the view-model suites' work.
struct ScriptedSheetEngine {
  template <typename R>
  using Answer = zarn::test::FakeEngine::Answer<R>;
  // Maps an address to what its fetch gives: text that begins with `{` is decoded as a feed, and
  // anything else is the failure message. Keys are stored as given but looked up trimmed, so
  // script them without outer spaces.
  std::map<std::string, std::string> registry;
  // Answers kept here are unresolved, and the operation stays pending until the suite replies or
  // fails it.
  std::vector<Answer<zarn::PluginInstallResult>> installs;
  std::vector<Answer<zarn::PluginTestResult>> providerTests;

  // The handlers capture `this`, so this object must stay in place for as long as the engine can
  // be called.
  void answerOn(zarn::test::FakeEngine& f) {
    f.on(&zarn::TorrentEngineAPI::fetchPluginRegistry,
         [this](Answer<zarn::PluginRegistryFeed> answer, const std::string& address) {
           // The fetch trims what was typed, as the registry service does.
           const auto found = registry.find(QString::fromStdString(address).trimmed().toStdString());
           if (found == registry.end()) return answer.fail("Plugin install failed: Registry returned HTTP 404.");
           // A scripted `offline` fails the fetch with that very text. An empty document, or one
           // with a space before the brace, also takes this path.
           if (found->second.rfind("{", 0) != 0) return answer.fail(found->second);
           answer.reply(zarn::PluginRegistryFeed::decode(zarn::parseJSON(found->second)));
         });
    f.on(&zarn::TorrentEngineAPI::installPluginFromRemoteURL,
         [this](Answer<zarn::PluginInstallResult> answer, const std::string&, const std::optional<std::string>&) {
           installs.push_back(std::move(answer));
         });
    f.on(&zarn::ProgramEngineServices::testProvider,
         [this](Answer<zarn::PluginTestResult> answer, const zarn::DynamicSearchProvider&, const std::string&,
                const std::string&) { providerTests.push_back(std::move(answer)); });
  }
};

}  // namespace

// Members are destroyed in reverse order, so the model goes first, while the engine and the
// handlers it calls still exist. Keep it last.
struct SheetQuickSupport::Fed {
  zarn::test::FedEngine engine;
  ScriptedSheetEngine actions;
  std::unique_ptr<zarn::TorrentViewModel> model;
};

SheetQuickSupport::SheetQuickSupport() : fed_(std::make_unique<Fed>()) {
  zarn::TorrentViewModelServices services;
  // The handlers are in place before the model is built, so no call can arrive ahead of them.
  fed_->actions.answerOn(*fed_->engine.fake);
  services.engine = fed_->engine.gateway();
  services.clock = std::make_shared<zarn::QtViewClock>();
  services.windowVisible = [] { return false; };
  // Data-change and wake observation are switched off, which leaves the suite in charge of when
  // things change.
  services.observeDataChanges = false;
  services.observeWake = false;
  fed_->model = std::make_unique<zarn::TorrentViewModel>(std::move(services));
  zarn::makeFeatureModels(*fed_->model);
  auto settings = fed_->model->settings();
  // The folder is made before the settings that name it are published. The settings are a copy,
  // and the model sees the edit only through `publishSettings`.
  std::filesystem::create_directories(dir_ / "downloads");
  settings.defaultSaveDirectoryPath = (dir_ / "downloads").string();
  fed_->model->publishSettings(settings);
  const char* gallery = std::getenv("ZARN_GALLERY_DIR");
  galleryDir_ = QString::fromUtf8(gallery && *gallery ? gallery : ZARN_SHEET_GALLERY_DEFAULT);
  QDir().mkpath(galleryDir_);
}

// Defined here because destroying the `unique_ptr` needs the full `Fed` type, which only this
// source has.
SheetQuickSupport::~SheetQuickSupport() = default;

zarn::TorrentViewModel* SheetQuickSupport::viewModel() const { return fed_->model.get(); }

QUrl SheetQuickSupport::folder() const { return urlOf(dir_.path()); }

QUrl SheetQuickSupport::downloadsFolder() const { return urlOf(dir_ / "downloads"); }

// Writes one file per length into a folder and puts the torrent beside it. The name `pack` with
// lengths 5 and 10 gives `pack/file0.bin` of 5 bytes, `pack/file1.bin` of 10 bytes and
// `pack.torrent`. Lengths must not be negative, as they are converted to an unsigned size.
QUrl SheetQuickSupport::makeTorrent(const QString& name, const QVariantList& lengths) {
  const auto source = dir_ / name.toStdString();
  std::filesystem::create_directories(source);
  for (int i = 0; i < lengths.size(); ++i)
    writeFile(source / ("file" + std::to_string(i) + ".bin"), static_cast<std::size_t>(lengths[i].toLongLong()), 'q');
  zarn::TorrentCreationOptions options;
  options.sourceURL = source;
  const auto created = zarn::TorrentCreator::createBlocking(options);
  const auto path = dir_ / (name.toStdString() + ".torrent");
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(created.torrentData.data()),
            static_cast<std::streamsize>(created.torrentData.size()));
  return urlOf(path);
}

QUrl SheetQuickSupport::makeFile(const QString& name, int length) {
  const auto path = dir_ / name.toStdString();
  writeFile(path, static_cast<std::size_t>(length), 'f');
  return urlOf(path);
}

void SheetQuickSupport::scriptRegistry(const QString& address, const QString& document) {
  fed_->actions.registry[address.toStdString()] = document.toStdString();
}

int SheetQuickSupport::pendingInstalls() const {
  return static_cast<int>(fed_->actions.installs.size());
}

void SheetQuickSupport::failPendingInstalls(const QString& message) {
  // The exchange leaves an empty list before any answer runs, so an install retried from a failure
  // handler is held for the next round and not lost or failed in this loop.
  auto pending = std::exchange(fed_->actions.installs, {});
  for (auto& answer : pending) answer.fail(message.toStdString());
  zarn::test::settle();
}

int SheetQuickSupport::pendingProviderTests() const {
  return static_cast<int>(fed_->actions.providerTests.size());
}

void SheetQuickSupport::answerProviderTests(bool success, const QString& summary) {
  auto pending = std::exchange(fed_->actions.providerTests, {});
  // Each held test gets the same result, so tests that need different outcomes must be answered in
  // separate rounds.
  for (auto& answer : pending) answer.reply(zarn::PluginTestResult{success, summary.toStdString(), 12});
  zarn::test::settle();
}

void SheetQuickSupport::turnOnAccessibility() { QAccessible::setActive(true); }

QVariantMap SheetQuickSupport::accessibleOf(QObject* item) { return zarn::test::accessibleReading(item); }

// Must run before the suites load, or their import of the module fails. The engine that calls the
// factory owns the returned object and deletes it.
void SheetQuickSupport::registerForQml() {
  // One instance for the run, made when the first suite imports the module.
  qmlRegisterSingletonType<SheetQuickSupport>("ZarnTorrentSheetTest", 1, 0, "SheetTestSupport",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new SheetQuickSupport(); });
}
