#include "ZarnKitUI/Chrome/ZarnSuiteCommandRunner.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <fstream>

#include <QQmlComponent>
#include <QQmlEngine>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Platform/ApplicationBusName.h"
#include "ZarnKit/Suite/ZarnSuiteCommandBus.h"
#include "tests/ZarnKitUI/KitUITestSupport.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Stub command lines of the siblings in ~/.local/bin, where the suite looks for them.
class CommandRunnerTest : public testing::Test {
 protected:
  void stub(const std::string& name, const std::string& body) {
    auto folder = paths::home() / ".local" / "bin";
    fs::create_directories(folder);
    std::ofstream(folder / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(folder / name, fs::perms(0755));
  }
  // Every line the runner reports, in order.
  static std::shared_ptr<QStringList> collect(ZarnSuiteCommandRunner& runner) {
    auto lines = std::make_shared<QStringList>();
    QObject::connect(&runner, &ZarnSuiteCommandRunner::finished, [lines](const QString& line) { *lines << line; });
    return lines;
  }

  test::TempHome home;
  test::ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
};

TEST_F(CommandRunnerTest, BackgroundChipsReportTheSiblingsOwnLine) {
  stub("zram", R"(echo "$@" >> "$HOME/zram-args"; echo '{"summary":"Offloaded 1.2 GB"}')");
  stub("zarnkill", R"(echo 'permission denied' >&2; exit 3)");
  ZarnSuiteCommandRunner runner;
  auto finished = collect(runner);
  runner.runQuickAction(1, "ZarnTorrent", "en");
  runner.runQuickAction(1, "ZarnTorrent", "en");  // two taps, two commands
  runner.runQuickAction(4, "ZarnTorrent", "en");
  ASSERT_TRUE(test::processEventsUntil([&] { return finished->size() == 3; }, 60'000));
  auto got = *finished;
  EXPECT_EQ(got.count("Offloaded 1.2 GB"), 2) << got.join(" | ").toStdString();
  EXPECT_TRUE(got.contains("permission denied")) << got.join(" | ").toStdString();
  std::ifstream args(paths::home() / "zram-args");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "offload --mode gentle --json");

  // The card's Thaw goes to the same command line and reports its line.
  runner.runCardCommand("ramThawAll", "ZarnTorrent", "en");
  ASSERT_TRUE(test::processEventsUntil([&] { return finished->size() == 4; }, 60'000));
  EXPECT_EQ(finished->at(3), "Offloaded 1.2 GB");
}

TEST_F(CommandRunnerTest, MissingSiblingsAndChipSets) {
  stub("zarnkill", "echo '{}'");
  ZarnSuiteCommandRunner runner;
  auto finished = collect(runner);
  // A command line but no desktop entry and not running: the command file cannot be delivered.
  runner.runQuickAction(5, "ZarnTorrent", "en");
  runner.runQuickAction(8, "ZarnTorrent", "tr");
  EXPECT_EQ(*finished, (QStringList{"ZarnKill is not installed", "ZarnPulse kurulu değil"}));
  EXPECT_FALSE(fs::exists(ZarnSuiteCommandBus::shared().commandsDirectory() / "zarnkill-cmd.json"));

  // Only the process tool is reachable: its group alone, and none when it hosts the strip.
  QVariantMap kill{{"problematicCount", 2}};
  auto chips = runner.quickActionChips("ZarnTorrent", QVariant(), kill, "en", false);
  QStringList titles;
  for (const auto& chip : chips) titles << chip.toMap().value("title").toString();
  EXPECT_EQ(titles, (QStringList{"Kill Frozen (2)", "Target Window", "Quick Kill HUD", "24h Usage"}));
  EXPECT_TRUE(runner.quickActionChips("ZarnKill", QVariant(), kill, "en", false).isEmpty());
  EXPECT_FALSE(runner.isRAMReachable());
}

TEST_F(CommandRunnerTest, AnOutcomeAfterItsRunnerIsGoneIsDropped) {
  stub("zram", "sleep 0.5; echo '{\"summary\":\"late\"}'; touch \"$HOME/zram-done\"");
  auto* runner = new ZarnSuiteCommandRunner;
  auto finished = collect(*runner);
  runner->runQuickAction(1, "ZarnTorrent", "en");
  delete runner;
  ASSERT_TRUE(test::processEventsUntil([&] { return fs::exists(paths::home() / "zram-done"); }, 60'000));
  // Give the queued delivery its turn: it must find no runner and do nothing.
  test::processEventsUntil([] { return false; }, 500);
  EXPECT_TRUE(finished->isEmpty());
}

// The siblings run: their bus names are owned on a private session bus, where
// dbus-monitor sees every notice and the names count their activations.
class RunningSiblingTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_ = std::make_unique<test::PrivateSessionBus>();
    monitor_ = std::make_unique<test::BusMonitor>(*bus_, "type='signal',interface='com.halvorn.suite.Notice'");
  }
  std::unique_ptr<ApplicationBusName> run(ZarnSuiteApp app) {
    return ApplicationBusName::claim(app.bundleIdentifier(), [this] { activations_.record(); }, main_.dispatcher());
  }
  static fs::path commandFile(ZarnSuiteApp app) {
    return ZarnSuiteCommandBus::shared().commandsDirectory() / (app.lowercasedRawValue() + "-cmd.json");
  }

  test::TempHome home_;
  std::unique_ptr<test::PrivateSessionBus> bus_;
  std::unique_ptr<test::BusMonitor> monitor_;
  test::DispatchThread main_;
  test::CallCounter activations_;
};

TEST_F(RunningSiblingTest, CommandFileChipsWriteTheFileAndWakeTheSiblingOnce) {
  auto kill = run(ZarnSuiteApp::zarnKill);
  ASSERT_TRUE(kill);
  ZarnSuiteCommandRunner runner;
  QStringList lines;
  QObject::connect(&runner, &ZarnSuiteCommandRunner::finished, [&](const QString& line) { lines << line; });
  const std::string notice = "com.halvorn.suite.command.zarnkill";

  struct Case {
    int chip;
    std::string kind;
    QString line;
    int activations;  // only a chip that opens a window brings the sibling forward
  };
  const std::vector<Case> cases{
      {5, "killOpenCrosshair", "ZarnKill window targeter activated", 0},
      {7, "killOpenAnalytics24h", "Opening ZarnKill 24h Analytics", 1},
  };
  int notices = 0;
  int activations = 0;
  for (const auto& c : cases) {
    lines.clear();
    runner.runQuickAction(c.chip, "ZarnTorrent", "en");
    EXPECT_EQ(lines, QStringList{c.line}) << c.chip;
    ASSERT_TRUE(fs::exists(commandFile(ZarnSuiteApp::zarnKill))) << c.chip;
    std::ifstream file(commandFile(ZarnSuiteApp::zarnKill));
    auto written = parseJSON(std::string(std::istreambuf_iterator<char>(file), {}));
    EXPECT_EQ(written.value("kind", ""), c.kind);
    EXPECT_EQ(written.value("sourceApp", ""), "ZarnTorrent");
    EXPECT_EQ(written.value("targetApp", ""), "ZarnKill");
    ++notices;
    EXPECT_TRUE(monitor_->waitForCount(notice, notices)) << c.chip;
    activations += c.activations;
    EXPECT_TRUE(activations_.waitFor(activations)) << c.chip;
  }
  // Nothing more arrives later: one notice per chip.
  test::processEventsUntil([] { return false; }, 300);
  EXPECT_EQ(monitor_->countLinesContaining(notice), notices);
  EXPECT_EQ(activations_.count(), activations);
}

TEST_F(RunningSiblingTest, ThePillsClickActivatesTheMemorySibling) {
  auto ram = run(ZarnSuiteApp::zarnRAM);
  ASSERT_TRUE(ram);
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import ZarnKitUI\nZarnVirtualMemoryHeaderPill { summary: ({}) }", QUrl("file:///pill.qml"));
  ASSERT_TRUE(test::processEventsUntil([&] { return !component.isLoading(); }));
  std::unique_ptr<QObject> pill(component.create());
  ASSERT_TRUE(pill) << component.errorString().toStdString();
  // As a click would: the button's own signal.
  QMetaObject::invokeMethod(pill.get(), "clicked");
  EXPECT_TRUE(activations_.waitFor(1));

  // A host that handles the tap itself: the sibling is left alone.
  pill->setProperty("handlesTap", true);
  QMetaObject::invokeMethod(pill.get(), "clicked");
  test::processEventsUntil([] { return false; }, 300);
  EXPECT_EQ(activations_.count(), 1);
}

}  // namespace
}  // namespace zarn
