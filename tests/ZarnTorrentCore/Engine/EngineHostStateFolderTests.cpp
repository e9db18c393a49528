// The engine host on its state folder, as a real process: what it finds wrong with the
// state files goes to its log, and a second engine on the folder refuses.
#include <signal.h>
#include <sys/wait.h>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"
#include "tests/support/SessionBus.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

const std::string kFolderHostTool = ZARN_ENGINE_HOST_TOOL;

// The settings fall back as before; the log says so, naming the fields.
TEST(EngineHostStateFolder, SettingsThatDoNotReadAreLogged) {
  struct Case {
    const char* name;
    std::string settings;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"fields of the wrong type",
       R"({"listenPort":)" + std::to_string(test::freeLoopbackPort()) +
           R"(,"enableDHT":false,"maxActiveDownloads":"many","maxActiveSeeds":[]})",
       "settings.json: \\\"maxActiveDownloads\\\", \\\"maxActiveSeeds\\\" could not be read and take their defaults"},
      {"no JSON", "{not json", "Could not read the settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto home = dir / "home";
    const auto state = home / ".local/share/Halvorn/ZarnTorrent";
    std::filesystem::create_directories(state);
    writeFileAtomically(state / "settings.json", c.settings);
    auto run = test::runProgram({kFolderHostTool, "--home", home.string(), "--seconds", "1"}, 120s);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const auto log = enginetest::readText(state / "logs" / "zarntorrent.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

// Two engines on one state folder: the second refuses and names the first; the first
// killed outright leaves nothing that blocks the next. The store's own queue lock, which
// the command-line program takes, stays free beside a running engine.
TEST(EngineHostStateFolder, ASecondEngineOnTheFolderRefusesAndAKilledOneBlocksNothing) {
  test::TempDir dir;
  const auto home = dir / "home";
  const auto state = home / ".local/share/Halvorn/ZarnTorrent";
  test::ServerProcess first({kFolderHostTool, "--home", home.string(), "--seconds", "600"}, {}, dir / "first.log");
  // Its log folder comes during start-up, after the lock was taken.
  ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(state / "logs"); }, 60s));

  auto second = test::runProgram({kFolderHostTool, "--home", home.string(), "--seconds", "1"}, 60s);
  EXPECT_EQ(second.exitCode, 3) << second.output << second.errors;
  EXPECT_TRUE(second.output.empty());
  EXPECT_NE(second.errors.find("already running on the state folder " + state.string() + " (process " +
                               std::to_string(first.pid()) + ")"),
            std::string::npos)
      << second.errors;
  EXPECT_TRUE(first.running());

  // What the command-line program does beside a running engine still works.
  TorrentPersistenceStore cli(state);
  EXPECT_EQ(cli.updateRecords([](auto&) {}), SaveOutcome::written);

  ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
  (void)first.stop();
  ASSERT_TRUE(std::filesystem::exists(state / "engine.lock"));
  auto next = test::runProgram({kFolderHostTool, "--home", home.string(), "--seconds", "1"}, 120s);
  EXPECT_EQ(next.exitCode, 0) << next.output << next.errors;
}

}  // namespace
}  // namespace zarn
