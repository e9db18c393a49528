#include "ZarnKitUI/Chrome/ZarnSuiteCommandRunner.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <fstream>

#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Suite/ZarnSuiteCommandBus.h"
#include "tests/ZarnKitUI/KitUITestSupport.h"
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

}  // namespace
}  // namespace zarn
