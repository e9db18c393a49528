/*
 * Exercises the state behind a view of log entries and release notes, against a real logger
 * writing to a temporary folder. Entries travel from the logger to a file, and from there into the
 * state when it is reloaded or refreshed; writing a line does not update the list by itself. The
 * minimum level then narrows both what is listed and what is copied. Releases come from the bundle
 * or from fallback records supplied as a property, and revealing the folder goes through a file
 * manager on a private session bus.
 */
#include "ZarnKitUI/ZarnVersionLogsViewState.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <fstream>

#include "ZarnKitUI/ZarnAppLoggerObject.h"
#include "tests/support/DBusTestSupport.h"

namespace zarn {
namespace {

class VersionLogsView : public ::testing::Test {
 protected:
  // The logger gets its name and folder before the state is attached to it. The "logs" folder is
  // only named here, not created, so tests can start without any file.
  VersionLogsView() {
    logger.setAppName("ZarnTorrent");
    logger.setDirectory(QString::fromStdString((dir / "logs").string()));
    state.setLogger(&logger);
    state.setProperty("appName", "ZarnTorrent");
  }
  // Collects one column of the listed rows in display order, so a test can compare content and
  // order together.
  std::vector<std::string> listed(const char* key) {
    std::vector<std::string> out;
    for (const auto& row : state.entries()) out.push_back(row.toMap()[key].toString().toStdString());
    return out;
  }

  // Declared first so that the temporary home exists before the logger and the state are built.
  // The logger also precedes the state, which points to it, and so outlives it.
  test::TempHome home;
  test::TempDir dir;
  ZarnAppLoggerObject logger;
  ZarnVersionLogsViewState state;
};

TEST_F(VersionLogsView, LevelFilterListsNewestFirst) {
  logger.log("debug", "lifecycle", "d1");
  logger.log("info", "network", "i1");
  logger.log("warn", "swarm", "w1");
  logger.log("error", "queue", "e1");
  logger.log("info", "network", "i2");
  // Needed because the lines above went only to the logger.
  state.reloadAll();
  EXPECT_EQ(state.selectedMinLevel(), "debug");
  EXPECT_EQ(listed("message"), (std::vector<std::string>{"i2", "e1", "w1", "i1", "d1"}));
  struct Case {
    const char* level;
    std::vector<std::string> messages;
  } cases[] = {{"info", {"i2", "e1", "w1", "i1"}}, {"warn", {"e1", "w1"}}, {"error", {"e1"}}, {"debug", {"i2", "e1", "w1", "i1", "d1"}}};
  // Ending on "debug" after "error" shows that filtering loses nothing: the rows hidden by a
  // stricter level come back without a call to reloadAll.
  for (const auto& c : cases) {
    state.setSelectedMinLevel(c.level);
    EXPECT_EQ(state.selectedMinLevel(), c.level);
    EXPECT_EQ(listed("message"), c.messages) << c.level;
  }
  state.setSelectedMinLevel("warn");
  EXPECT_EQ(listed("levelLabel"), (std::vector<std::string>{"ERROR", "WARN"}));
  EXPECT_EQ(listed("category"), (std::vector<std::string>{"queue", "swarm"}));
  // The time column is the stored time of day.
  for (const auto& time : listed("time")) EXPECT_EQ(time.size(), 8u) << time;
}

TEST_F(VersionLogsView, ListsAtMost120AndCopiesAtMost250OldestFirst) {
  // More lines than either limit. Listing keeps the newest 120, 299 down to 180; copying keeps the
  // newest 250, 50 up to 299.
  for (int i = 0; i < 300; ++i) logger.log("info", "queue", QString("line %1").arg(i));
  state.reloadAll();
  auto messages = listed("message");
  ASSERT_EQ(messages.size(), 120u);
  EXPECT_EQ(messages.front(), "line 299");
  EXPECT_EQ(messages.back(), "line 180");

  EXPECT_FALSE(state.copiedToast());
  state.copy();
  EXPECT_TRUE(state.copiedToast());
  // Copied text runs in the opposite direction to the list, so its first line is the oldest one
  // kept.
  QStringList lines = QGuiApplication::clipboard()->text().split('\n');
  ASSERT_EQ(lines.size(), 250);
  EXPECT_TRUE(lines.front().endsWith("] [queue] line 50")) << lines.front().toStdString();
  EXPECT_TRUE(lines.back().endsWith("] [queue] line 299")) << lines.back().toStdString();
  EXPECT_TRUE(lines.back().contains("] [INFO] [v")) << lines.back().toStdString();
  EXPECT_EQ(state.entries().size(), 120);  // copying does not reload
}

TEST_F(VersionLogsView, CopyWithNothingMatchingPutsAnEmptyText) {
  // Old text is placed first to prove that an empty result overwrites the clipboard rather than
  // leaving it alone.
  QGuiApplication::clipboard()->setText("stale");
  logger.log("info", "queue", "only info");
  state.setSelectedMinLevel("error");
  EXPECT_TRUE(state.entries().isEmpty());
  state.copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
  // The confirmation appears even when there was nothing to copy.
  EXPECT_TRUE(state.copiedToast());
}

TEST_F(VersionLogsView, ClearDeletesTheLogAndReloads) {
  logger.log("error", "queue", "gone soon");
  state.reloadAll();
  ASSERT_EQ(state.entries().size(), 1);
  state.clear();
  EXPECT_TRUE(state.entries().isEmpty());
  // The file itself is removed, not just emptied; the next log call creates it again.
  EXPECT_FALSE(std::filesystem::exists(logger.logger()->currentLogFileURL()));
  logger.log("info", "queue", "new line");
  EXPECT_TRUE(state.entries().isEmpty());  // nothing watches the file
  state.refresh();
  EXPECT_EQ(listed("message"), (std::vector<std::string>{"new line"}));
}

TEST_F(VersionLogsView, UnreadableLinesAndAMissingFileListNothing) {
  state.reloadAll();
  EXPECT_TRUE(state.entries().isEmpty());
  // Nothing has been logged yet, so the folder must be made by hand before a file can be written
  // into it.
  std::filesystem::create_directories(logger.logger()->logDirectoryURL());
  // One line is not JSON at all; the other parses but has only a level. Both are skipped without
  // spoiling the load.
  std::ofstream(logger.logger()->currentLogFileURL()) << "not json\n{\"level\":\"info\"}\n";
  state.refresh();
  EXPECT_TRUE(state.entries().isEmpty());
}

TEST_F(VersionLogsView, FolderAsksTheFileManager) {
  if (!test::haveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  // The bus must be up before the fake file manager can connect to its address, and both before
  // the first reveal.
  test::PrivateSessionBus bus;
  test::FakeFileManager fileManager(bus.address());
  state.revealFolder();  // no log file yet: its folder
  logger.log("info", "queue", "x");
  state.revealFolder();  // then the file itself
  auto calls = fileManager.calls();
  // Each reveal makes exactly one call, and the kind depends on whether the log file exists at
  // that moment.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("ShowFolders file://", 0), 0u) << calls[0];
  EXPECT_EQ(calls[1].rfind("ShowItems file://", 0), 0u) << calls[1];
  EXPECT_NE(calls[1].find("zarntorrent.log"), std::string::npos) << calls[1];
}

TEST_F(VersionLogsView, FallbackReleasesWhenTheBundleHasNone) {
  state.reloadAll();
  // Confirms that the bundle supplies no releases here, so the row checked later can only come
  // from the fallback.
  EXPECT_TRUE(state.releases().isEmpty());
  QVariantMap record{{"timestamp", "2025-03-01T10:00:00Z"}, {"app", "ZarnTorrent"}, {"toVersion", "1.4.2"},
                     {"toBuild", 87}, {"bumpKind", "minor"}, {"section", "Added"}, {"summary", "Sum"},
                     {"summary_i18n", QVariantMap{{"tr", "Özet"}}}, {"details", QStringList{"a", "b"}}};
  state.setProperty("fallbackReleases", QVariantList{record, QVariantMap{{"toBuild", "not a number"}}});
  state.setProperty("language", "tr");
  // Read again after both properties are set, so the records are turned into rows in the chosen
  // language.
  state.reloadAll();
  ASSERT_EQ(state.releases().size(), 1);  // the malformed one is skipped
  auto row = state.releases().front().toMap();
  EXPECT_EQ(row["toVersion"], "1.4.2");
  // Joined from three fields of the record: toBuild 87, bumpKind "minor" and section "Added".
  EXPECT_EQ(row["heading"], "Build 87 · minor/Added");
  EXPECT_EQ(row["date"], "2025-03-01");
  // The "tr" entry of summary_i18n wins over the plain summary, "Sum".
  EXPECT_EQ(row["summary"], "Özet");
  EXPECT_EQ(row["details"].toStringList(), (QStringList{"a", "b"}));
}

// With a "T", up to eight characters after it are shown, which cuts ".120Z" off the first case and
// leaves "14:05" short. Without one, the first eight characters of the whole text are shown, so a
// space as separator gives "2025-03-". A "T" with nothing after it gives an empty text.
TEST(VersionLogsTimeColumn, TimeOfDay) {
  struct Case {
    const char* timestamp;
    const char* shown;
  } cases[] = {
      {"2025-03-01T14:05:09.120Z", "14:05:09"},
      {"2025-03-01T14:05", "14:05"},
      {"20250301", "20250301"},
      {"2025-03-01 14:05:09", "2025-03-"},
      {"short", "short"},
      {"T", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ZarnVersionLogsViewState::timeOfDay(c.timestamp), c.shown) << c.timestamp;
}

}  // namespace
}  // namespace zarn
