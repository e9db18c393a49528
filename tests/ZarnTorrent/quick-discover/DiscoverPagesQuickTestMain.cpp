// The Discover and Plug-ins pages over a view model with a fed engine, drawn under a
// virtual X server. Any QML warning fails the run; the grabs go to the gallery.
#include <QtQuickTest/quicktest.h>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QtQml/QQmlExtensionPlugin>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "ZarnTorrent/ViewModel/TorrentPluginsModel.h"
#include "tests/ZarnTorrent/ViewModel/PagesTestSupport.h"
#include "tests/ZarnTorrent/ViewModel/ViewModelTestSupport.h"
#include "tests/support/TestSupport.h"

// Statically linked QML plug-ins have to be imported by name, or their types are not registered
// with the engine.
Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

namespace zarn {
namespace {

// Kept outside the classes so that the warning handler can count without captures and `main` can
// still read the total after the fixture is gone.
std::atomic<int> pageQmlWarnings{0};

// Owns the scripted engine actions and the view model built on them, and gives QML the few
// controls it needs to move them along. The plug-in data is shaped before the view model starts.
class PagesFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel CONSTANT)
  Q_PROPERTY(QString galleryDir MEMBER galleryDir_ CONSTANT)
  Q_PROPERTY(int savesRecorded READ savesRecorded)

 public:
  explicit PagesFixture(QString galleryDir) : galleryDir_(std::move(galleryDir)) {
    QDir().mkpath(galleryDir_);
    test::fillPages(*actions_);
    // Needs `fillPages` to have run first, since it changes the second plug-in of that list.
    auto& script = actions_->plugins[1];
    script.requiresExecutionTrust = true;
    script.scriptModifiedSinceTrust = true;
    script.installFolderPath = "/tmp/nowhere/py";
    // The label and the error text below carry HTML tags. A Qt Quick Text item left on automatic
    // format detection would render such tags instead of showing them as typed.
    script.kindLabel = "Python <i>Search</i>";
    script.permissions = {PluginPermission::network, PluginPermission::execute};
    script.health = PluginHealthState::error("<img src=http://127.0.0.1:9/x>");
    vm_.start();
  }
  TorrentViewModel* viewModel() const { return vm_.model.get(); }
  // The property has no notify signal, so a QML binding would not follow it. Read it afresh after
  // each save.
  int savesRecorded() const { return static_cast<int>(actions_->saves.size()); }
  Q_INVOKABLE void setLanguage(const QString& code) { vm_.model->setLanguageCode(code); }
  Q_INVOKABLE void loadPlugins() {
    vm_.model->plugins()->refreshPluginsAndVPNs();
    test::settle();
  }
  Q_INVOKABLE void releaseTests() {
    // The held answers are moved out before any runs, so a test started by one of them lands in
    // the emptied list and waits for the next release. The explicit `clear()` is there because a
    // moved-from container has no guaranteed content.
    auto held = std::move(actions_->heldTests);
    actions_->heldTests.clear();
    for (auto& answer : held) answer();
    test::settle();
  }

 private:
  std::shared_ptr<test::PagesEngineActions> actions_ = std::make_shared<test::PagesEngineActions>();
  // The lambda reads `actions_`, so that member must stay declared above this one. Both sides
  // share ownership of the actions.
  test::FedViewModel vm_{[this](TorrentViewModelServices& s) { s.actions = actions_; }};
  QString galleryDir_;
};

// Qt Quick Test finds these slots by name and calls them around the run, so renaming one silently
// disconnects it.
class PagesQuickSetup : public QObject {
  Q_OBJECT

 public:
  explicit PagesQuickSetup(QString galleryDir) : galleryDir_(std::move(galleryDir)) {}

 public slots:
  // The fixture waits for this call because its objects need a running application.
  void applicationAvailable() { fixture_ = std::make_unique<PagesFixture>(galleryDir_); }
  // Called for each QML test file with that file's own engine, so the suites share one fixture and
  // what one changes is seen by the next. The context property does not take ownership.
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine->rootContext()->setContextProperty("pagesFixture", fixture_.get());
    connect(engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
      for (const QQmlError& warning : warnings) {
        ++pageQmlWarnings;
        std::fprintf(stderr, "QML WARNING (fails the run): %s\n", qPrintable(warning.toString()));
      }
    });
  }
  void cleanupTestCase() {
    // The view model is shut down before it is destroyed, and both happen here while the
    // application still exists.
    if (fixture_) fixture_->viewModel()->prepareForShutdown();
    fixture_.reset();
  }

 private:
  QString galleryDir_;
  std::unique_ptr<PagesFixture> fixture_;
};

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  // Mesa unloads its driver before the leak check runs (see the kit's suites).
  dlopen(ZARN_SWRAST_DRI, RTLD_NOW | RTLD_NODELETE);
  // Declared before `setup` so that the private home outlives it.
  zarn::test::TempHome home;
  const char* gallery = std::getenv("ZARN_GALLERY_DIR");
  zarn::PagesQuickSetup setup(QString::fromUtf8(gallery && *gallery ? gallery : ZARN_GALLERY_DEFAULT));
  int status = quick_test_main_with_setup(argc, argv, "ZarnTorrentPages", nullptr, &setup);
  if (zarn::pageQmlWarnings > 0) {
    std::fprintf(stderr, "%d QML warning(s) during the run\n", int(zarn::pageQmlWarnings));
    // A failing status is kept and a passing one becomes 1: with two warnings, 0 turns into 1
    // while 3 stays 3.
    return status ? status : 1;
  }
  return status;
}

#include "DiscoverPagesQuickTestMain.moc"
