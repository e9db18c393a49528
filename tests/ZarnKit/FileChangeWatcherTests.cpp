#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <sys/inotify.h>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/FileChangeWatcher.h"
#include "ZarnKit/Runtime/Asio.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// The watcher on a context of its own thread, as a program runs it, over a real folder.
class FileChangeWatcherTest : public ::testing::Test {
 protected:
  FileChangeWatcherTest() : work_(context_.get_executor()), thread_([this] { context_.run(); }) {}
  ~FileChangeWatcherTest() override {
    if (watcher_) stop();
    work_.reset();
    context_.stop();
    thread_.join();
  }

  bool start(const std::filesystem::path& folder) {
    watcher_ = FileChangeWatcher::create(context_.get_executor());
    auto onChange = [this](std::set<std::string> names) {
      {
        std::lock_guard guard(lock_);
        named_.push_back(std::move(names));
      }
      ++calls_;
    };
    auto future = asio::co_spawn(context_, watcher_->start(folder, {"queue.json", "settings.json"}, onChange),
                                 asio::use_future);
    return future.get();
  }

  void stop() { asio::co_spawn(context_, watcher_->stop(), asio::use_future).get(); }

  // The calls once the watcher has had time to answer everything done before.
  int callsOnceSettled() {
    std::this_thread::sleep_for(FileChangeWatcher::longestDebounce + 500ms);
    return calls_.load();
  }

  // The names each call reported, in turn.
  std::vector<std::set<std::string>> named() {
    std::lock_guard guard(lock_);
    return named_;
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
  }

  test::TempDir dir_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::shared_ptr<FileChangeWatcher> watcher_;
  std::atomic<int> calls_{0};
  std::mutex lock_;
  std::vector<std::set<std::string>> named_;
};

// Each call names the files its burst changed, so that a reader looks only at those.
TEST_F(FileChangeWatcherTest, ABurstOfChangesToItsFilesGivesOneCall) {
  ASSERT_TRUE(start(dir_.path()));
  // Written in place, saved atomically (a temporary file renamed over it), removed.
  write("queue.json", "[]");
  writeFileAtomically(dir_ / "queue.json", "[1]");
  writeFileAtomically(dir_ / "settings.json", "{}");
  std::filesystem::remove(dir_ / "settings.json");
  ASSERT_TRUE(test::waitUntil([&] { return calls_.load() >= 1; }, 20s));
  EXPECT_EQ(callsOnceSettled(), 1);

  // A later change is a burst of its own.
  writeFileAtomically(dir_ / "settings.json", "{\"a\":1}");
  ASSERT_TRUE(test::waitUntil([&] { return calls_.load() >= 2; }, 20s));
  EXPECT_EQ(callsOnceSettled(), 2);
  EXPECT_EQ(named(), (std::vector<std::set<std::string>>{{"queue.json", "settings.json"}, {"settings.json"}}));
}

// More events than the kernel queues: the overflow is said beside the names that were
// read, so a reader that reports only those names knows others may be missing.
TEST(InotifyDrain, EventsLostBesideNamedOnesAreSaid) {
  test::TempDir dir;
  FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(inotify);
  ASSERT_GE(::inotify_add_watch(inotify.get(), dir.path().c_str(), IN_MODIFY), 0);
  long queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  // Two files in turn: the kernel folds only repeats of the same event.
  std::ofstream a(dir / "queue.json"), b(dir / "settings.json");
  for (long i = 0; i <= queued; ++i) {
    (i % 2 ? b : a) << 'x' << std::flush;
  }
  std::set<std::string> names;
  bool lost = false;
  EXPECT_TRUE(drainInotifyEvents(
      inotify.get(),
      [&](std::uint32_t, std::string_view name) {
        names.emplace(name);
        return true;
      },
      &lost));
  EXPECT_TRUE(lost);
  EXPECT_EQ(names, (std::set<std::string>{"queue.json", "settings.json"}));
}

TEST_F(FileChangeWatcherTest, OtherFilesOfTheFolderAndItsSubFoldersGiveNone) {
  ASSERT_TRUE(start(dir_.path()));
  std::filesystem::create_directories(dir_ / "logs");
  write("logs/queue.json", "[]");
  write("app.log", "a line");
  write(".queue.json.tmp-1", "[]");
  std::filesystem::remove(dir_ / ".queue.json.tmp-1");
  writeFileAtomically(dir_ / "queue.json.bak", "[]");
  EXPECT_EQ(callsOnceSettled(), 0);
}

TEST_F(FileChangeWatcherTest, NothingIsCalledOnceStopped) {
  ASSERT_TRUE(start(dir_.path()));
  write("queue.json", "[]");
  // Stopped before the call was due: it is dropped.
  stop();
  writeFileAtomically(dir_ / "settings.json", "{}");
  EXPECT_EQ(callsOnceSettled(), 0);
}

TEST_F(FileChangeWatcherTest, AFolderThatIsNotThereCannotBeWatched) {
  EXPECT_FALSE(start(dir_ / "missing"));
  EXPECT_FALSE(start(dir_ / "file"));
  write("file", "not a folder");
  EXPECT_FALSE(start(dir_ / "file"));
}

}  // namespace
}  // namespace zarn
