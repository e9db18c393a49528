/*
 * Checks how a request to show a file or folder reaches the desktop's file manager over the
 * session bus, with a fake one recording the calls it gets. A second test takes away both the bus
 * and the programs on PATH and expects the calls to return quietly.
 */
#include "ZarnKit/Platform/FileManager.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/support/DBusTestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::FakeFileManager;
using test::ScopedEnv;

TEST(FileManager, AsksTheSessionFileManagerToShowItemsAndFolders) {
  if (!test::haveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  test::TempHome home;
  test::TempDir dir;
  test::PrivateSessionBus bus;
  FakeFileManager fileManager(bus.address());
  // The space in the name makes the escaping visible: it must arrive as %20 in the file URI.
  fs::create_directories(dir / "my logs");
  showItemInFileManager(dir / "my logs" / "app.log");
  openFolderInFileManager(dir / "my logs");
  EXPECT_EQ(fileManager.calls(), (std::vector<std::string>{
                                     "ShowItems file://" + dir.path().string() + "/my%20logs/app.log",
                                     "ShowFolders file://" + dir.path().string() + "/my%20logs",
                                 }));
}

TEST(FileManager, WithoutABusOrOpenerNothingHappens) {
  test::TempHome home;
  test::TempDir empty;
  // The address names a socket in an empty folder, so there is nothing to connect to.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (empty / "no-bus").string());
  ScopedEnv path("PATH", empty.path().string());  // and no desktop opener to fall back on
  // Nothing to talk to and nothing to run: both calls simply come back.
  openFolderInFileManager(empty.path());
  showItemInFileManager(empty / "x.log");
}

}  // namespace
}  // namespace zarn
