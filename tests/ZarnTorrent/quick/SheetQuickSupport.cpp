#include "tests/ZarnTorrent/quick/SheetQuickSupport.h"

#include <QAccessible>
#include <QDir>
#include <QtQml/qqml.h>

#include <fstream>
#include <map>
#include <utility>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrent/Common/FedEngineClient.h"
#include "ZarnTorrent/Common/RuntimeEngineActions.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/ViewClock.h"
#include "ZarnTorrentCore/Metadata/TorrentCreator.h"
#include "tests/ZarnKitUI/KitUITestSupport.h"

namespace {

void writeFile(const std::filesystem::path& path, std::size_t length, char fill) {
  std::ofstream out(path, std::ios::binary);
  const std::string bytes(length, fill);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

QUrl urlOf(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// The sheets' plug-in and provider operations answered by the suite, so each state of
// the views can be held and looked at; the live answers are the view-model suites' work.
class ScriptedSheetActions final : public zarn::SilentEngineActions {
 public:
  std::map<std::string, std::string> registry;
  std::vector<Failure> installs;
  std::vector<Reply<zarn::PluginTestResult>> providerTests;

  void fetchPluginRegistry(std::string address, Reply<zarn::PluginRegistryFeed> reply, Failure failed) override {
    // The fetch trims what was typed, as the registry service does.
    const auto found = registry.find(QString::fromStdString(address).trimmed().toStdString());
    if (found == registry.end()) return failed("Plugin install failed: Registry returned HTTP 404.");
    if (found->second.rfind("{", 0) != 0) return failed(found->second);
    reply(zarn::PluginRegistryFeed::decode(zarn::parseJSON(found->second)));
  }
  void installPluginFromRemoteURL(std::string, std::optional<std::string>, Reply<zarn::PluginInstallResult>,
                                  Failure failed) override {
    installs.push_back(std::move(failed));
  }
  void testProvider(zarn::DynamicSearchProvider, std::string, std::string,
                    Reply<zarn::PluginTestResult> reply) override {
    providerTests.push_back(std::move(reply));
  }
};

}  // namespace

struct SheetQuickSupport::Fed {
  std::shared_ptr<ScriptedSheetActions> actions = std::make_shared<ScriptedSheetActions>();
  std::unique_ptr<zarn::TorrentViewModel> model;
};

SheetQuickSupport::SheetQuickSupport() : fed_(std::make_unique<Fed>()) {
  zarn::TorrentViewModelServices services;
  services.engine = std::make_shared<zarn::FedEngineClient>();
  services.actions = fed_->actions;
  services.clock = std::make_shared<zarn::QtViewClock>();
  services.windowVisible = [] { return false; };
  services.observeDataChanges = false;
  services.observeWake = false;
  fed_->model = std::make_unique<zarn::TorrentViewModel>(std::move(services));
  auto settings = fed_->model->settings();
  settings.defaultSaveDirectoryPath = (dir_ / "downloads").string();
  fed_->model->publishSettings(settings);
  const char* gallery = std::getenv("ZARN_GALLERY_DIR");
  galleryDir_ = QString::fromUtf8(gallery && *gallery ? gallery : ZARN_SHEET_GALLERY_DEFAULT);
  QDir().mkpath(galleryDir_);
}

SheetQuickSupport::~SheetQuickSupport() = default;

zarn::TorrentViewModel* SheetQuickSupport::viewModel() const { return fed_->model.get(); }

QUrl SheetQuickSupport::folder() const { return urlOf(dir_.path()); }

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
  fed_->actions->registry[address.toStdString()] = document.toStdString();
}

int SheetQuickSupport::pendingInstalls() const { return static_cast<int>(fed_->actions->installs.size()); }

void SheetQuickSupport::failPendingInstalls(const QString& message) {
  auto pending = std::exchange(fed_->actions->installs, {});
  for (auto& failed : pending) failed(message.toStdString());
}

int SheetQuickSupport::pendingProviderTests() const { return static_cast<int>(fed_->actions->providerTests.size()); }

void SheetQuickSupport::answerProviderTests(bool success, const QString& summary) {
  auto pending = std::exchange(fed_->actions->providerTests, {});
  for (auto& reply : pending) reply(zarn::PluginTestResult{success, summary.toStdString(), 12});
}

void SheetQuickSupport::turnOnAccessibility() { QAccessible::setActive(true); }

QVariantMap SheetQuickSupport::accessibleOf(QObject* item) { return zarn::test::accessibleReading(item); }

void SheetQuickSupport::registerForQml() {
  // One instance for the run, made when the first suite imports the module.
  qmlRegisterSingletonType<SheetQuickSupport>("ZarnTorrentSheetTest", 1, 0, "SheetTestSupport",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new SheetQuickSupport(); });
}
