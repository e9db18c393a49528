#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QQmlEngine;

namespace zarn::test {

// Hands one fixture object to the Qt Quick tests under a context name, fails the run on
// any QML warning, and lets the fixture shut its view model down after the last test.
class QuickFixtureSetup : public QObject {
  Q_OBJECT

 public:
  using Make = std::function<std::unique_ptr<QObject>()>;
  using ShutDown = std::function<void(QObject&)>;
  QuickFixtureSetup(QString contextName, Make make, ShutDown shutDown);
  ~QuickFixtureSetup() override;

  static int warnings();

 public slots:
  void applicationAvailable();
  void qmlEngineAvailable(QQmlEngine* engine);
  void cleanupTestCase();

 private:
  QString contextName_;
  Make make_;
  ShutDown shutDown_;
  std::unique_ptr<QObject> fixture_;
};

// The whole main of a Qt Quick test program: a private home, the gallery folder
// (ZARN_GALLERY_DIR, else `defaultGallery`), the run, and a failure on any QML warning.
int runQuickFixtureTests(int argc, char** argv, const char* name, const QString& contextName,
                         const char* defaultGallery, std::function<std::unique_ptr<QObject>(const QString&)> make,
                         QuickFixtureSetup::ShutDown shutDown);

// The same, for a fixture type with a constructor taking the gallery folder and a
// `viewModel()` to shut down.
template <typename Fixture>
int runQuickFixtureTests(int argc, char** argv, const char* name, const QString& contextName,
                         const char* defaultGallery) {
  return runQuickFixtureTests(
      argc, argv, name, contextName, defaultGallery,
      [](const QString& gallery) { return std::make_unique<Fixture>(gallery); },
      [](QObject& fixture) { static_cast<Fixture&>(fixture).viewModel()->prepareForShutdown(); });
}

}  // namespace zarn::test
