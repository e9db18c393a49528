// The QML suites of the program's views. Any QML warning (a binding error, an unknown
// property, a type error) fails the run, after the suites have reported.
#include <QQmlEngine>
#include <QQmlError>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

#include "tests/ZarnTorrent/quick/SheetQuickSupport.h"
#include "tests/ZarnTorrent/quick/ShellQuickSupport.h"
#include "tests/support/TestSupport.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

namespace {

std::atomic<int> qmlWarnings{0};

class ProgramQuickSetup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    // The program's module lives under the resource prefix its own engine imports from.
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    connect(engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
      for (const QQmlError& warning : warnings) {
        ++qmlWarnings;
        std::fprintf(stderr, "QML WARNING (fails the run): %s\n", qPrintable(warning.toString()));
      }
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Mesa unloads its driver before the leak check runs (see the kit's suites).
  dlopen(ZARN_SWRAST_DRI, RTLD_NOW | RTLD_NODELETE);
  zarn::test::TempHome home;
  ProgramQuickSetup setup;
  SheetQuickSupport::registerForQml();
  ShellQuickSupport::registerForQml();
  int status = quick_test_main_with_setup(argc, argv, "ZarnTorrent", nullptr, &setup);
  if (qmlWarnings > 0) {
    std::fprintf(stderr, "%d QML warning(s) during the run\n", int(qmlWarnings));
    return status ? status : 1;
  }
  return status;
}

#include "QuickTestMain.moc"
