/*
 * Checks how an app's window comes forward on launch, on a reopen and on a second launch. The
 * window tests build real QWindows, call the delegate and then read window states, spinning the
 * event loop where focus or a timer needs it. The last test puts two delegates on a private D-Bus
 * session and sends from a helper thread while the main thread serves the events. Reopen notices
 * travel through the default notification center, where `ReopenCounter` counts them.
 */
#include "ZarnKitUI/ZarnAppActivationDelegate.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include <fstream>

#include "ZarnKit/Foundation/NotificationCenter.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "tests/ZarnKitUI/KitUITestSupport.h"
#include "tests/support/DBusTestSupport.h"

namespace zarn {
namespace {

using D = ZarnAppActivationDelegate;

// Counts the reopen notices posted while it lives.
struct ReopenCounter {
  // Declared before the observer, so it is ready before a notice can arrive and outlives the
  // observer on destruction.
  int count = 0;
  // The callback captures `this`, so a counter must stay where it was built; copying or moving it
  // would leave the callback pointing at the old object.
  ScopedObserver observer{NotificationCenter::defaultCenter(), std::string(zarnReopenStudioWindow),
                          [this](const std::any&) { ++count; }};
};

std::unique_ptr<QWindow> makeWindow(Qt::WindowType type, Qt::WindowFlags extra = {}) {
  auto window = std::make_unique<QWindow>();
  window->setFlags(type | extra);
  window->resize(200, 100);
  return window;
}

QWindow* focused() { return QGuiApplication::focusWindow(); }

TEST(ZarnAppActivationDelegate, MainWindowToFrontSkipsPanelsAndRestoresAMinimizedWindow) {
  // The order of creation is the test: the three windows that must be skipped come before `main`,
  // and `second` shows that the first suitable window wins.
  auto tool = makeWindow(Qt::Tool);
  auto popup = makeWindow(Qt::Popup);
  auto noFocus = makeWindow(Qt::Window, Qt::WindowDoesNotAcceptFocus);
  auto main = makeWindow(Qt::Window);
  auto second = makeWindow(Qt::Window);
  for (auto* w : {tool.get(), popup.get(), noFocus.get(), second.get()}) w->show();
  main->showMinimized();
  ASSERT_TRUE(main->windowStates() & Qt::WindowMinimized);
  // Qt lists top-level windows in creation order: the panels and the unfocusable one come first.
  D::bringStudioWindowToFront();
  EXPECT_FALSE(main->windowStates() & Qt::WindowMinimized);
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(test::processEventsUntil([&] { return focused() == main.get(); })) << focused();
  EXPECT_FALSE(second->windowStates() & Qt::WindowMinimized);
}

TEST(ZarnAppActivationDelegate, OnlyPanelsChangeNothing) {
  auto tool = makeWindow(Qt::Tool);
  auto splash = makeWindow(Qt::SplashScreen);
  tool->show();
  splash->show();
  // Minimized so that a wrongly restored panel would show up in its window state.
  tool->showMinimized();
  QCoreApplication::processEvents();
  // Focus is compared with what it was before the call, since the platform may or may not have
  // given it to a panel.
  QWindow* before = focused();
  D::bringStudioWindowToFront();
  QCoreApplication::processEvents();
  EXPECT_EQ(focused(), before);
  EXPECT_TRUE(tool->windowStates() & Qt::WindowMinimized);  // a panel is not restored
  EXPECT_TRUE(D::isPanel(tool.get()));
  // The splash screen is still shown, yet panels do not count as visible windows.
  EXPECT_FALSE(D::hasVisibleWindows());
}

TEST(ZarnAppActivationDelegate, ReopenPostsTheNoticeOnlyWithoutVisibleWindows) {
  D delegate;
  ReopenCounter notices;
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
  EXPECT_EQ(notices.count, 1);

  auto main = makeWindow(Qt::Window);
  // With the argument true no second notice is posted, so the count stays at 1; the minimized
  // window is restored instead.
  main->showMinimized();
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
  EXPECT_EQ(notices.count, 1);
  EXPECT_FALSE(main->windowStates() & Qt::WindowMinimized);
}

TEST(ZarnAppActivationDelegate, LaunchLogsOneLifecycleLineThenBringsTheWindowForward) {
  test::TempHome home;
  QCoreApplication::setApplicationName("ZarnLaunchProbe");
  D delegate;
  auto main = makeWindow(Qt::Window);
  main->showMinimized();
  delegate.applicationDidFinishLaunching(ZarnBundle{});  // a bundle without version keys
  auto entries = ZarnAppLogger::shared("ZarnLaunchProbe")->recentEntries(10, ZarnLogLevel::debug);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, ZarnLogLevel::info);
  EXPECT_EQ(entries[0].category, "lifecycle");
  // `rfind` with position 0 matches only at the start, so this is a prefix test. An empty bundle
  // yields the fallbacks 1.0.0 and 100; the system's version after "Linux " is left open.
  EXPECT_EQ(entries[0].message.rfind("ZarnLaunchProbe v1.0.0 (100) launched (Linux ", 0), 0u) << entries[0].message;
  EXPECT_EQ(entries[0].message.back(), ')');
  EXPECT_TRUE(main->windowStates() & Qt::WindowMinimized);  // not yet: 0.1 s later
  EXPECT_TRUE(test::processEventsUntil([&] { return !(main->windowStates() & Qt::WindowMinimized); }));
}

TEST(ZarnAppActivationDelegate, ASecondLaunchsActivateReopensAndItsLinksAreOpened) {
  if (!test::haveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  test::PrivateSessionBus bus;
  const QString name = "com.halvorn.zarntorrent";
  EXPECT_EQ(D::objectPath(name), "/com/halvorn/zarntorrent");
  EXPECT_FALSE(D::sendActivate(name));  // nobody runs yet

  D first;
  ASSERT_TRUE(first.listenForReopen(name));
  D second;
  EXPECT_FALSE(second.listenForReopen(name));  // the name is taken

  ReopenCounter notices;
  int reopened = 0;
  QObject::connect(&first, &D::reopened, [&](bool hadVisible) {
    ++reopened;
    EXPECT_FALSE(hadVisible);
  });
  // The call blocks until the instance replies, so it runs beside the event loop.
  std::atomic<int> delivered{-1};
  // Written by the helper thread, hence the atomic; -1 means that no call has finished yet.
  std::thread launcher([&] { delivered = D::sendActivate(name) ? 1 : 0; });
  EXPECT_TRUE(test::processEventsUntil([&] { return reopened == 1; }));
  // Joining is possible only now: the call needs this thread's event loop for its reply, so
  // joining before the loop has run would block both sides.
  launcher.join();
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(notices.count, 1);

  // A launch with links hands them over in order, reopening nothing.
  QStringList opened;
  QObject::connect(&first, &D::openRequested, [&](const QStringList& uris) { opened = uris; });
  const QStringList links{"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", "file:///tmp/a b.torrent"};
  std::thread opener([&] { delivered = D::sendOpen(name, links) ? 1 : 0; });
  EXPECT_TRUE(test::processEventsUntil([&] { return !opened.isEmpty(); }));
  opener.join();
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(opened, links);
  // Still the 1 from the activation above: opening links does not count as a reopen.
  EXPECT_EQ(reopened, 1);
  EXPECT_FALSE(D::sendOpen("com.halvorn.nobody", links));
}

}  // namespace
}  // namespace zarn
