/*
 * Runs a Qt Quick test program around one fixture object that the caller supplies as a factory and
 * a shutdown function. The fixture is made once the application exists, is published to each QML
 * engine under the given context name, and is shut down and destroyed after the last test.
 * Warnings from every engine add to one process-wide count, which is read after the run and turns
 * a passing status into a failing one.
 */
#include "tests/ZarnTorrent/quick-support/QuickFixtureSetup.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QtQuickTest/quicktest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "tests/support/TestSupport.h"

namespace zarn::test {
namespace {
std::atomic<int> qmlWarnings{0};
}  // namespace

QuickFixtureSetup::QuickFixtureSetup(QString contextName, Make make, ShutDown shutDown)
    : contextName_(std::move(contextName)), make_(std::move(make)), shutDown_(std::move(shutDown)) {}

QuickFixtureSetup::~QuickFixtureSetup() = default;

int QuickFixtureSetup::warnings() { return qmlWarnings; }

void QuickFixtureSetup::applicationAvailable() { fixture_ = make_(); }

void QuickFixtureSetup::qmlEngineAvailable(QQmlEngine* engine) {
  engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine->rootContext()->setContextProperty(contextName_, fixture_.get());
  connect(engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
    for (const QQmlError& warning : warnings) {
      ++qmlWarnings;
      std::fprintf(stderr, "QML WARNING (fails the run): %s\n", qPrintable(warning.toString()));
    }
  });
}

void QuickFixtureSetup::cleanupTestCase() {
  // There is no fixture if the application never became available, so the shutdown function is
  // called only with a live object.
  if (fixture_) shutDown_(*fixture_);
  fixture_.reset();
}

int runQuickFixtureTests(int argc, char** argv, const char* name, const QString& contextName,
                         const char* defaultGallery, std::function<std::unique_ptr<QObject>(const QString&)> make,
                         QuickFixtureSetup::ShutDown shutDown) {
  // Mesa unloads its driver before the leak check runs (see the kit's suites).
  dlopen(ZARN_SWRAST_DRI, RTLD_NOW | RTLD_NODELETE);
  TempHome home;
  const char* gallery = std::getenv("ZARN_GALLERY_DIR");
  const QString galleryDir = QString::fromUtf8(gallery && *gallery ? gallery : defaultGallery);
  // The lambda captures `make` and `galleryDir` by reference. That holds because both outlive
  // `setup` and the factory is called during the run below.
  QuickFixtureSetup setup(contextName, [&] { return make(galleryDir); }, std::move(shutDown));
  const int status = quick_test_main_with_setup(argc, argv, name, nullptr, &setup);
  if (QuickFixtureSetup::warnings() > 0) {
    std::fprintf(stderr, "%d QML warning(s) during the run\n", QuickFixtureSetup::warnings());
    return status ? status : 1;
  }
  return status;
}

}  // namespace zarn::test
