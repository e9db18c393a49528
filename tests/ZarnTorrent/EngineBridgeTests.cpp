// A Qt object drives a real engine through the program's narrow engine header: every
// answer arrives on the Qt main thread, and an object destroyed while its call runs
// hears nothing.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <fstream>
#include <thread>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnKitUI/Bridge/QtDispatcher.h"
#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Metadata/TorrentCreator.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// Runs the Qt event loop until `done` holds or the bound passes.
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Keeps processing events for a while, for checks that something does not happen.
void processEventsFor(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(2ms);
  }
}

bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

TEST(QtDispatcher, WorkFromOtherThreadsRunsOnTheMainThreadAndStopsWithItsContext) {
  auto toMain = qtMainThreadDispatcher();
  auto context = std::make_unique<QObject>();
  auto toContext = qtDispatcherFor(context.get());
  std::atomic<int> onMain = 0, elsewhere = 0, afterContext = 0;
  std::thread poster([&] {
    for (int i = 0; i < 10; ++i) toMain([&] { (onMainThread() ? onMain : elsewhere)++; });
    toContext([&] { (onMainThread() ? onMain : elsewhere)++; });
  });
  poster.join();
  ASSERT_TRUE(processEventsUntil([&] { return onMain.load() == 11; }));
  EXPECT_EQ(elsewhere.load(), 0);

  // Work posted for a context that is gone by the time it arrives is dropped.
  std::thread late([&] { toContext([&] { afterContext++; }); });
  late.join();
  context.reset();
  processEventsFor(200ms);
  EXPECT_EQ(afterContext.load(), 0);
}

class EngineBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineRuntimeOptions options;
    options.stateDirectory = dir_ / "state";
    options.usePluginKeychain = false;
    options.adjustSettings = [this](TorrentSettings& s) {
      s.defaultSaveDirectoryPath = (dir_ / "downloads").string();
      s.listenPort = test::freeLoopbackPort();
      s.enableNATPMP = s.enableUPnP = s.enableDHT = s.enableLSD = false;
      s.autoBoostPublicTrackers = false;
      s.autoSyncDiscoverCatalog = false;
    };
    runtime_ = EngineRuntime::launch(std::move(options));
    ASSERT_TRUE(await(runtime_->start(false, false)));
  }
  void TearDown() override {
    if (runtime_) {
      EXPECT_TRUE(runtime_->stop());
    }
  }

  // Awaits a task from the test's (main) thread through the bridge.
  template <typename T>
  bool await(Task<T> task) {
    QObject owner;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
      startOnExecutor(&owner, runtime_->executor(), std::move(task), [&] { done = true; });
    } else {
      startOnExecutor(&owner, runtime_->executor(), std::move(task), [&](T) { done = true; });
    }
    return processEventsUntil([&] { return done; });
  }

  Bytes smallTorrent() {
    std::filesystem::create_directories(dir_ / "source");
    std::ofstream(dir_ / "source" / "bridge.bin", std::ios::binary) << std::string(100'000, 'z');
    TorrentCreationOptions options;
    options.sourceURL = dir_ / "source" / "bridge.bin";
    return TorrentCreator::createBlocking(options).torrentData;
  }

  test::TempHome home_;
  test::TempDir dir_;
  std::unique_ptr<EngineRuntime> runtime_;
};

// What a view model does: each call starts on the Qt thread and each answer comes back
// there, one after the other.
class TransferClient : public QObject {
 public:
  TransferClient(EngineRuntime& runtime) : runtime_(runtime) {}

  void add(Bytes torrent, std::filesystem::path saveDirectory) {
    AddTorrentRequest request;
    request.torrentData = std::move(torrent);
    request.saveDirectory = std::move(saveDirectory);
    request.startImmediately = false;
    startOnExecutor(this, runtime_.executor(), runtime_.api().addTorrent(std::move(request)),
                    [this](TorrentSnapshot snapshot) {
                      threadsRight = threadsRight && onMainThread();
                      added = snapshot.infoHashHex;
                      pause();
                    },
                    [this](std::exception_ptr) { failed = true; });
  }

  std::string added;
  std::optional<EngineTelemetrySnapshot> telemetry;
  bool threadsRight = true;
  bool failed = false;

 private:
  void pause() {
    startOnExecutor(
        this, runtime_.executor(), runtime_.api().pauseTorrent(added),
        [this] {
          threadsRight = threadsRight && onMainThread();
          startOnExecutor(this, runtime_.executor(), runtime_.api().telemetrySnapshot(),
                          [this](EngineTelemetrySnapshot snapshot) {
                            threadsRight = threadsRight && onMainThread();
                            telemetry = std::move(snapshot);
                          });
        },
        [this](std::exception_ptr) { failed = true; });
  }

  EngineRuntime& runtime_;
};

TEST_F(EngineBridgeTest, AQtObjectAddsPausesAndReadsTelemetryWithEveryAnswerOnTheQtThread) {
  TransferClient client(*runtime_);
  client.add(smallTorrent(), dir_ / "downloads");
  ASSERT_TRUE(processEventsUntil([&] { return client.telemetry.has_value() || client.failed; }));
  ASSERT_FALSE(client.failed);
  EXPECT_TRUE(client.threadsRight);
  ASSERT_EQ(client.telemetry->torrents.size(), 1u);
  EXPECT_EQ(client.telemetry->torrents[0].infoHashHex, client.added);
  EXPECT_EQ(client.telemetry->torrents[0].status, TorrentStatus::paused);
}

TEST_F(EngineBridgeTest, ErrorsOfTheEngineArriveOnTheQtThread) {
  QObject owner;
  std::string message;
  bool onMain = false;
  AddTorrentRequest nothing;  // neither data nor a link
  startOnExecutor(
      &owner, runtime_->executor(), runtime_->api().addTorrent(nothing), [](TorrentSnapshot) {},
      [&](std::exception_ptr error) {
        onMain = onMainThread();
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          message = e.what();
        }
      });
  ASSERT_TRUE(processEventsUntil([&] { return !message.empty(); }));
  EXPECT_TRUE(onMain);
}

// A call that is still running when its object goes: a task that holds the engine's
// context for a while, and engine calls made at the same moment.
Task<int> slowAnswer(std::shared_ptr<std::atomic<bool>> ended) {
  struct Mark {
    std::shared_ptr<std::atomic<bool>> ended;
    ~Mark() { ended->store(true); }
  } mark{ended};
  co_await systemClock()->sleepFor(400ms);
  co_return 42;
}

TEST_F(EngineBridgeTest, AnObjectDestroyedWhileItsCallsRunHearsNothing) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  int delivered = 0;
  {
    auto owner = std::make_unique<QObject>();
    startOnExecutor(owner.get(), runtime_->executor(), slowAnswer(ended), [&](int) { ++delivered; },
                    [&](std::exception_ptr) { ++delivered; });
    for (int i = 0; i < 5; ++i) {
      startOnExecutor(owner.get(), runtime_->executor(), runtime_->api().telemetrySnapshot(),
                      [&](EngineTelemetrySnapshot) { ++delivered; }, [&](std::exception_ptr) { ++delivered; });
    }
    owner.reset();
  }
  // The slow task is cancelled, so it ends well before its 400 ms; the engine calls run
  // to their end. Nothing reaches the callbacks of the object that is gone.
  ASSERT_TRUE(processEventsUntil([&] { return ended->load(); }));
  processEventsFor(600ms);
  EXPECT_EQ(delivered, 0);
}

TEST_F(EngineBridgeTest, ARuntimeStopsOnceAndAnswersAgain) {
  EXPECT_TRUE(runtime_->stop());
  EXPECT_TRUE(runtime_->stop());
  runtime_.reset();
}

}  // namespace
}  // namespace zarn
