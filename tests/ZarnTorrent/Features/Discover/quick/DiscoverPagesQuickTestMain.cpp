// The Discover and Plug-ins pages over a view model with a fed engine, drawn under a
// virtual X server. Any QML warning fails the run; the grabs go to the gallery.
#include <QAccessible>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QtQml/QQmlExtensionPlugin>

#include <atomic>
#include <cstdio>
#include <memory>

#include "ZarnTorrent/Features/Plugins/TorrentPluginsModel.h"
#include "ZarnTorrentCore/Plugins/BuiltInPluginCatalog.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogStore.h"
#include "tests/ZarnKitUI/KitUITestSupport.h"
#include "tests/ZarnTorrent/Common/PagesTestSupport.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/ZarnTorrent/quick-support/QuickFixtureSetup.h"
#include "tests/support/TestSupport.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

namespace zarn {
namespace {

class PagesFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel CONSTANT)
  // A started view model whose engine answers nothing: no catalogue state ever arrives.
  Q_PROPERTY(zarn::TorrentViewModel* unansweredViewModel READ unansweredViewModel CONSTANT)
  Q_PROPERTY(QString galleryDir MEMBER galleryDir_ CONSTANT)
  Q_PROPERTY(int savesRecorded READ savesRecorded)

 public:
  explicit PagesFixture(QString galleryDir) : galleryDir_(std::move(galleryDir)) {
    QDir().mkpath(galleryDir_);
    test::fillPages(*actions_);
    actions_->answerOn(*vm_.engine->fake);
    auto& script = actions_->plugins[1];
    script.requiresExecutionTrust = true;
    script.scriptModifiedSinceTrust = true;
    script.installFolderPath = "/tmp/nowhere/py";
    script.kindLabel = "Python <i>Search</i>";
    script.permissions = {PluginPermission::network, PluginPermission::execute};
    script.health = PluginHealthState::error("<img src=http://127.0.0.1:9/x>");
    auto& secret = actions_->plugins[0].fields[0];
    secret.labelEN = "Proxy Password";
    secret.labelTR = "Proxy Parolası";
    secret.placeholder = "proxy password";
    vm_.start();
    unanswered_.start();
    // The fed engine answered the start-up's catalogue read; nothing after it.
    unanswered_.engine->fake->forget(&TorrentEngineAPI::discoverCatalogState);
  }
  TorrentViewModel* viewModel() const { return vm_.model.get(); }
  TorrentViewModel* unansweredViewModel() const { return unanswered_.model.get(); }
  int savesRecorded() const { return static_cast<int>(actions_->saves.size()); }
  Q_INVOKABLE void setLanguage(const QString& code) { vm_.model->setLanguageCode(code); }
  Q_INVOKABLE void loadPlugins() {
    vm_.model->feature<TorrentPluginsModel>()->refreshPluginsAndVPNs();
    test::settle();
  }
  // What assistive technology reads of `item` (accessibility on before the item exists).
  Q_INVOKABLE static void turnOnAccessibility() { QAccessible::setActive(true); }
  Q_INVOKABLE static QVariantMap accessibleOf(QObject* item) { return test::accessibleReading(item); }
  // The symbol names the pages take from the program's own data: the built-in plug-ins and
  // the featured topics of the catalogue shipped with the program.
  Q_INVOKABLE static QStringList builtInSymbolNames() {
    QStringList names;
    for (const auto& plugin : BuiltInPluginCatalog::allSpecs()) names << QString::fromStdString(plugin.symbolName);
    for (const auto& topic : HalvornDiscoverCatalogStore::bundledFallbackDocument().featuredTopics)
      names << QString::fromStdString(topic.symbol);
    return names;
  }
  // Lets every answer already on its way arrive.
  Q_INVOKABLE static void settle() { test::settle(); }
  Q_INVOKABLE void releaseTests() {
    auto held = std::move(actions_->heldTests);
    actions_->heldTests.clear();
    for (auto& answer : held) answer();
    test::settle();
  }

 private:
  std::shared_ptr<test::PagesEngine> actions_ = std::make_shared<test::PagesEngine>();
  test::FedViewModel vm_;
  test::FedViewModel unanswered_;
  QString galleryDir_;
};

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  return zarn::test::runQuickFixtureTests<zarn::PagesFixture>(argc, argv, "ZarnTorrentPages", "pagesFixture",
                                                              ZARN_GALLERY_DEFAULT);
}

#include "DiscoverPagesQuickTestMain.moc"
