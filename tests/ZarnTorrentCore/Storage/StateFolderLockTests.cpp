// The state folder's engine lock between real processes: a child takes it, the test
// process is refused and told the child's id; the child killed, the lock is free.
#include "ZarnTorrentCore/Storage/StateFolderLock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// A child process that takes the lock, says so on a pipe and waits to be killed.
pid_t holdInChild(const fs::path& folder) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    auto lock = StateFolderLock::take(folder);
    const char answer = lock.held() ? '1' : '0';
    if (::write(ready[1], &answer, 1) != 1 || !lock.held()) _exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 0;
  const bool held = ::read(ready[0], &answer, 1) == 1 && answer == '1';
  ::close(ready[0]);
  if (held) return child;
  int status = 0;
  ::waitpid(child, &status, 0);
  return -1;
}

void killAndReap(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(StateFolderLock, ASecondProcessIsRefusedAndToldWhoHoldsTheFolder) {
  test::TempDir dir;
  const auto folder = dir / "state";
  const pid_t holder = holdInChild(folder);
  ASSERT_GT(holder, 0);
  {
    auto refused = StateFolderLock::take(folder);
    EXPECT_EQ(refused.state(), StateFolderLock::State::heldElsewhere);
    EXPECT_EQ(refused.holder(), static_cast<long>(holder));
    EXPECT_NE(refused.message().find(folder.string()), std::string::npos) << refused.message();
    EXPECT_NE(refused.message().find("(process " + std::to_string(holder) + ")"), std::string::npos)
        << refused.message();
  }
  // Killed outright: its lock file stays behind, naming it, and blocks nobody.
  killAndReap(holder);
  ASSERT_TRUE(fs::exists(folder / "engine.lock"));
  auto taken = StateFolderLock::take(folder);
  EXPECT_TRUE(taken.held());
  std::ifstream in(folder / "engine.lock");
  long written = 0;
  in >> written;
  EXPECT_EQ(written, static_cast<long>(::getpid()));
  // Held here now: a child is refused in turn.
  EXPECT_EQ(holdInChild(folder), -1);
}

// Where no lock can be made the engine runs as before, told why; a link put in the lock
// file's place is not written through.
TEST(StateFolderLock, NoLockCanBeMadeRunsUnlocked) {
  test::TempDir dir;
  std::ofstream(dir / "victim") << "kept";
  fs::create_directories(dir / "linked");
  fs::create_symlink(dir / "victim", dir / "linked" / "engine.lock");
  auto linked = StateFolderLock::take(dir / "linked");
  EXPECT_EQ(linked.state(), StateFolderLock::State::unavailable);
  EXPECT_NE(linked.message().find("running without the lock"), std::string::npos) << linked.message();
  std::ifstream in(dir / "victim");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace zarn
