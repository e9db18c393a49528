// The kit's window chrome on a real X server: Xvfb (started by the test command)
// with the openbox window manager started here, driven by xdotool. A QML warning
// fails the run.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>
#include <dlfcn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/ZarnKitUI/desktop/DesktopTestSupport.h"
#include "tests/support/TestSupport.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)

namespace {

// Whether a window manager has announced itself on the root window.
bool windowManagerRunning() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return false;
  }
  const char* name = "_NET_SUPPORTING_WM_CHECK";
  auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr);
  bool found = false;
  if (atom && atom->atom != XCB_ATOM_NONE) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    found = property && xcb_get_property_value_length(property) > 0;
    std::free(property);
  }
  std::free(atom);
  xcb_disconnect(connection);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Mesa unloads its driver before the leak check runs, leaving its process-lifetime
  // allocations without a module name to suppress them by.
  dlopen(ZARN_SWRAST_DRI, RTLD_NOW | RTLD_NODELETE);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no X server (run under xvfb-run)\n");
    return 1;
  }
  zarn::test::TempHome home;
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  qInstallMessageHandler(zarn::test::countQmlWarnings);
  zarn::test::TempDir openboxHome;
  auto openbox = std::make_unique<zarn::test::ServerProcess>(
      std::vector<std::string>{"openbox", "--sm-disable"},
      std::map<std::string, std::string>{{"HOME", openboxHome.path().string()}});
  bool up = false;
  for (int i = 0; i < 600 && !(up = windowManagerRunning()); ++i) ::usleep(100'000);
  if (!up) {
    std::fprintf(stderr, "openbox did not come up\n");
    return 1;
  }
  int status = 0;
  {
    QGuiApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  openbox->stop();
  if (zarn::test::qmlWarningCount() > 0) {
    std::fprintf(stderr, "%d QML warning(s) during the run\n", int(zarn::test::qmlWarningCount()));
    return status ? status : 1;
  }
  return status;
}
