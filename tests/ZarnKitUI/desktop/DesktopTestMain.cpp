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
bool windowManagerRunning(xcb_connection_t* connection) {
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
  // One connection stays open until the tests end: the server resets when its last
  // client leaves, and a window manager connecting during that reset gives up.
  xcb_connection_t* watch = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(watch)) {
    std::fprintf(stderr, "cannot connect to the X server\n");
    return 1;
  }
  zarn::test::TempDir openboxHome;
  const auto startOpenbox = [&] {
    return std::make_unique<zarn::test::ServerProcess>(
        std::vector<std::string>{"openbox", "--sm-disable"},
        std::map<std::string, std::string>{{"HOME", openboxHome.path().string()}});
  };
  auto openbox = startOpenbox();
  bool up = false;
  int starts = 1;
  for (int i = 0; i < 1800 && !(up = windowManagerRunning(watch)); ++i) {
    // A loaded machine can make openbox give up on its first connection; start it again.
    if (!openbox->running() && starts < 5) {
      openbox = startOpenbox();
      ++starts;
    }
    ::usleep(100'000);
  }
  if (!up) {
    std::fprintf(stderr, "openbox did not come up (%d start(s), %s)\n", starts,
                 openbox->running() ? "still running" : "exited");
    xcb_disconnect(watch);
    return 1;
  }
  int status = 0;
  {
    QGuiApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  openbox->stop();
  xcb_disconnect(watch);
  if (zarn::test::qmlWarningCount() > 0) {
    std::fprintf(stderr, "%d QML warning(s) during the run\n", int(zarn::test::qmlWarningCount()));
    return status ? status : 1;
  }
  return status;
}
