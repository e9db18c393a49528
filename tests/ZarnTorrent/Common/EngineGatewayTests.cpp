// The gateway the view models reach the engine through: every shape of operation on a
// real engine answering on the Qt thread, failures as their descriptions, and the stand-in
// tests use answering through the event loop in call order, never after the gateway closed.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"
#include "tests/ZarnTorrent/Common/SeedingQueue.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/ZarnTorrent/support/FakeEngine.h"
#include "tests/support/PoolHold.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// What one call brought back, and whether it came on the Qt thread.
struct Outcome {
  // Set by the success callbacks alone, so a failing case can check that it stayed false.
  bool answered = false;
  bool onQtThread = false;
  std::string value;
  std::optional<std::string> failure;
  // True for either ending, so a wait on it also stops at an unexpected failure and the checks
  // that follow can report that failure's text.
  [[nodiscard]] bool arrived() const { return answered || failure.has_value(); }
};

// Compares the calling thread with the one the application object lives in. The application has to
// exist already, because instance() is dereferenced.
bool onQtThread() {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs a table of calls against one launched engine. A row starts its call and records the ending
// in an Outcome; the loop below turns the event loop and judges what arrived.
TEST(EngineGateway, EveryShapeOfOperationAnswersOnTheQtThread) {
  test::TempHome home;
  test::TempDir dir;
  // Filled through the reference the settings callback holds, and turned into text when the table
  // is built, so the launch has to come before the table.
  std::int64_t listenPort = 0;
  auto runtime = EngineRuntime::launch(
      test::quietEngineOptions(dir / "downloads", [&](TorrentSettings& s) { listenPort = s.listenPort; }));
  EngineGateway gateway(*runtime);

  struct Case {
    const char* name;
    // The outcome is shared with the callbacks rather than borrowed: a callback that comes after
    // the loop has left its case still writes into a live object.
    std::function<void(EngineGateway&, std::shared_ptr<Outcome>)> call;
    // The value answered, or the start of the failure's description.
    std::string expected;
    bool fails = false;
  };
  // Builds the failure callback for the failing rows. It keeps its own share of the outcome and
  // notes the thread before storing the message.
  const auto failedInto = [](std::shared_ptr<Outcome> out) {
    return [out](std::string message) {
      out->onQtThread = onQtThread();
      out->failure = std::move(message);
    };
  };
  // The rows differ in what is passed to call: a member of the API with and without a result,
  // functions taking the runtime, and two operations that have to fail.
  const Case cases[] = {
      {"a member of the engine's API",
       [&](EngineGateway& g, std::shared_ptr<Outcome> out) {
         g.call(&TorrentEngineAPI::currentSettings).then([out](TorrentSettings s) {
           out->answered = true;
           out->onQtThread = onQtThread();
           out->value = std::to_string(s.listenPort);
         });
       },
       std::to_string(listenPort)},
      {"an operation answering nothing",
       [&](EngineGateway& g, std::shared_ptr<Outcome> out) {
         // With no result to hand over, the callback takes no argument; the word "done" is written
         // here and merely proves that it ran.
         g.call(&TorrentEngineAPI::clearAutoBannedPeers).then([out] {
           out->answered = true;
           out->onQtThread = onQtThread();
           out->value = "done";
         });
       },
       "done"},
      {"a function of the runtime",
       [&](EngineGateway& g, std::shared_ptr<Outcome> out) {
         // The engine runs in a fresh temporary home where no search was made, so the history has
         // zero entries.
         g.call(&ProgramEngineServices::searchHistory).then([out](std::vector<std::string> history) {
           out->answered = true;
           out->onQtThread = onQtThread();
           out->value = std::to_string(history.size());
         });
       },
       "0"},
      {"a failing member, its error described",
       [&](EngineGateway& g, std::shared_ptr<Outcome> out) {
         // Nothing creates this package in the temporary directory, so the install has to fail.
         // The success callback exists to expose an install that wrongly succeeds.
         g.call(&TorrentEngineAPI::installPlugin, dir / "missing.zarnplugin")
             .then([out](PluginInstallResult) { out->answered = true; }, failedInto(out));
       },
       "", true},
      {"a failing function of the runtime",
       [&](EngineGateway& g, std::shared_ptr<Outcome> out) {
         // The port was reported free a moment before, so the fetch finds no server there and
         // fails without leaving the machine.
         g.call(&fetchTorrentFile, "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/a.torrent")
             .then([out](Bytes) { out->answered = true; }, failedInto(out));
       },
       "", true},
  };
  for (const auto& c : cases) {
    auto out = std::make_shared<Outcome>();
    c.call(gateway, out);
    // Nothing is answered from inside the call.
    EXPECT_FALSE(out->arrived()) << c.name;
    // Fatal, unlike the check before it: without an arrival the remaining checks would read an
    // outcome nobody filled.
    ASSERT_TRUE(test::processEventsUntil([&] { return out->arrived(); })) << c.name;
    EXPECT_TRUE(out->onQtThread) << c.name;
    // A failure must leave answered unset and carry some text; a success must leave failure unset,
    // and the unexpected message is printed if it does not.
    if (c.fails) {
      EXPECT_FALSE(out->answered) << c.name;
      ASSERT_TRUE(out->failure) << c.name;
      EXPECT_FALSE(out->failure->empty()) << c.name;
    } else {
      EXPECT_FALSE(out->failure) << c.name << ": " << out->failure.value_or("");
      EXPECT_EQ(out->value, c.expected) << c.name;
    }
  }
  EXPECT_FALSE(gateway.pluginsDirectory().empty());
  // The gateway was built on a reference to the runtime, so it is closed while that runtime is
  // still running.
  gateway.close();
  runtime->stop();
}

// Runs the event loop until everything posted so far, and what that posted in turn, ran.
void drainEvents() {
  // A round posts a zero timer and waits until it fires. What an event of the first round posts is
  // reached by the second, and the third leaves one more step for a chain of posts.
  for (int round = 0; round < 3; ++round) {
    bool reached = false;
    QTimer::singleShot(0, [&reached] { reached = true; });
    // A failed ASSERT returns from this helper alone; the calling test records the failure and
    // goes on.
    ASSERT_TRUE(test::processEventsUntil([&] { return reached; }));
  }
}

// Calls five operations without turning the event loop, then turns it, to separate what happens
// inside a call from what is delivered later.
TEST(EngineGateway, TheStandInAnswersThroughTheEventLoopInCallOrder) {
  auto fake = std::make_shared<test::FakeEngine>();
  std::vector<std::string> heard;
  // A handler with the operation's own arguments answers with what it returns, here nothing. One
  // whose first parameter is an Answer decides for itself when and how to answer.
  fake->on(&TorrentEngineAPI::pauseTorrent, [&](const std::string& id) { heard.push_back("pause " + id); });
  fake->on(&TorrentEngineAPI::removeCompletedTorrents, [] { return std::int64_t{3}; });
  // Keeps the answer beyond its handler, so the test can reply long after the call was made.
  std::optional<test::FakeEngine::Answer<bool>> held;
  fake->on(&TorrentEngineAPI::removeTracker,
           [&](test::FakeEngine::Answer<bool> answer, const std::string&, const std::string&) { held = answer; });
  fake->on(&TorrentEngineAPI::installPlugin,
           [](test::FakeEngine::Answer<PluginInstallResult> answer, const std::filesystem::path& source) {
             answer.fail("no package at " + source.string());
           });
  EngineGateway gateway(fake);

  std::vector<std::string> answers;
  // The callbacks append to one list, so its order is the order of delivery.
  gateway.call(&TorrentEngineAPI::pauseTorrent, "a").then([&] { answers.push_back("paused"); });
  gateway.call(&TorrentEngineAPI::removeCompletedTorrents).then([&](std::int64_t n) {
    answers.push_back("removed " + std::to_string(n));
  });
  gateway.call(&TorrentEngineAPI::installPlugin, std::filesystem::path("/nowhere"))
      .then([&](PluginInstallResult) { answers.push_back("installed"); },
            [&](std::string message) { answers.push_back("failed: " + message); });
  gateway.call(&TorrentEngineAPI::removeTracker, "a", "udp://t").then([&](bool removed) {
    answers.push_back(removed ? "tracker removed" : "tracker kept");
  });
  // An operation without a handler is asked for but never answered.
  gateway.call(&TorrentEngineAPI::resumeAll).then([&] { answers.push_back("resumed"); });

  EXPECT_EQ(heard, std::vector<std::string>{"pause a"});
  EXPECT_TRUE(answers.empty());
  drainEvents();
  // Three of the five calls have answered, a failure keeping its place among the successes. The
  // held tracker removal and the unhandled resume hold nobody up.
  EXPECT_EQ(answers, (std::vector<std::string>{"paused", "removed 3", "failed: no package at /nowhere"}));
  // Requests are counted even where no handler is set; an operation nobody called counts zero.
  EXPECT_EQ(fake->calls(&TorrentEngineAPI::resumeAll), 1);
  EXPECT_EQ(fake->calls(&TorrentEngineAPI::pauseAll), 0);

  ASSERT_TRUE(held);
  // A late reply takes the same road through the event loop, so the list still has three entries
  // until events are drained.
  held->reply(true);
  EXPECT_EQ(answers.size(), 3u);
  drainEvents();
  EXPECT_EQ(answers.back(), "tracker removed");
}

// The start answers with the telemetry read once the restore has ended, so the views list
// the restored queue with it: every stored torrent, each as the restore left it.
TEST(EngineGateway, TheStartAnswersWithTheWholeRestoredQueue) {
  test::TempHome home;
  test::TempDir dir;
  std::vector<test::SampleTorrent> samples;
  // The samples differ in name and in their last argument, which runs from 200 to 239, giving 40
  // distinct torrents.
  for (int i = 0; i < 40; ++i) {
    samples.push_back(test::makeSampleTorrent("restored-" + std::to_string(i), {{{"restored.bin"}, 16384}}, 16384,
                                              false, static_cast<std::uint32_t>(200 + i)));
  }
  test::writeSeedingQueue(dir / "state", dir / "data", samples, "");
  // No seeding limit: every torrent restored seeds.
  auto options = test::quietEngineOptions(dir / "downloads", [](TorrentSettings& s) { s.maxActiveSeeds = 0; });
  // The engine restores from this directory, so the queue is written there before the launch.
  options.stateDirectory = dir / "state";
  auto runtime = EngineRuntime::launch(std::move(options));
  EngineGateway gateway(*runtime);

  // The outer optional tells whether the start has answered, the inner one whether that answer
  // carried telemetry. A single optional could not tell silence from an empty answer.
  std::optional<std::optional<TelemetryReading>> answer;
  gateway.start({}, [&](std::optional<TelemetryReading> first) { answer = std::move(first); });
  ASSERT_TRUE(test::processEventsUntil([&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->has_value()) << "the start answered without the telemetry";
  EngineTelemetrySnapshot shown;
  // The reading is applied to a snapshot that holds nothing yet, so it has to bring the complete
  // list by itself. Applying consumes it, hence the move.
  ASSERT_NE(std::move(**answer).applyTo(shown), TelemetryReading::Applied::misfit);
  // Checked before the loop, which would pass without looking at anything if the list were empty.
  ASSERT_EQ(shown.torrents.size(), samples.size());
  for (const auto& torrent : shown.torrents) EXPECT_EQ(torrent.status, TorrentStatus::seeding) << torrent.name;
  gateway.close();
  runtime->stop();
}

TEST(EngineGateway, NothingArrivesOnceClosed) {
  auto fake = std::make_shared<test::FakeEngine>();
  fake->on(&TorrentEngineAPI::currentSettings, [] { return TorrentSettings::defaults(); });
  std::optional<test::FakeEngine::Answer<void>> held;
  fake->on(&TorrentEngineAPI::pauseAll, [&](test::FakeEngine::Answer<void> answer) { held = answer; });
  EngineGateway gateway(fake);

  int answered = 0;
  // Both calls and the start below are made while the gateway is open, and no event runs before it
  // closes, so their answers are still on the way at that moment.
  gateway.call(&TorrentEngineAPI::currentSettings).then([&](TorrentSettings) { ++answered; });
  gateway.call(&TorrentEngineAPI::pauseAll).then([&] { ++answered; });
  bool started = false;
  gateway.start({}, [&](std::optional<TelemetryReading>) { started = true; });
  gateway.close();
  // The handler ran inside the call, so the answer is held although nothing was ever delivered.
  ASSERT_TRUE(held);
  // Replying after the close must be harmless and reach nobody; the next line asks anew through
  // the closed gateway, which must stay silent too.
  held->reply();
  gateway.call(&TorrentEngineAPI::currentSettings).then([&](TorrentSettings) { ++answered; });
  drainEvents();
  EXPECT_EQ(answered, 0);
  EXPECT_FALSE(started);
}

// Blocking work runs on a pool thread and answers on the Qt thread, a throw as its
// description; once the asking object is gone or the gateway closed, the work still runs
// but nothing answers.
TEST(EngineGateway, WorkOffTheQtThreadAnswersOnItOnlyWhileItsOwnerLives) {
  // The four cases share this gateway, so the one that closes it has to come last.
  EngineGateway gateway(std::make_shared<test::FakeEngine>());
  enum class Ending { answers, fails, ownerGone, gatewayClosed };
  const struct {
    const char* name;
    Ending ending;
  } cases[] = {{"answers", Ending::answers},
               {"fails", Ending::fails},
               {"owner gone", Ending::ownerGone},
               {"gateway closed", Ending::gatewayClosed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = std::make_unique<QObject>();
    // Empty until the work has run, then whether that was on the Qt thread. It is kept apart from
    // the outcome because in two cases the work runs and no answer follows.
    auto ranOnQtThread = std::make_shared<std::optional<bool>>();
    auto out = std::make_shared<Outcome>();
    {
      // Keeps the pool's threads busy, so the work cannot start before this block ends. The owner
      // is therefore gone, or the gateway closed, before the work begins, not by a lucky race.
      test::BlockingPoolHold hold;
      gateway
          .offQt(owner.get(),
                 [ranOnQtThread, fails = c.ending == Ending::fails] {
                   *ranOnQtThread = onQtThread();
                   if (fails) throw std::runtime_error("the disk said no");
                   return std::string("looked");
                 })
          .then(
              [out](std::string value) {
                out->onQtThread = onQtThread();
                out->answered = true;
                out->value = std::move(value);
              },
              [out](std::string message) {
                out->onQtThread = onQtThread();
                out->failure = std::move(message);
              });
      if (c.ending == Ending::ownerGone) owner.reset();
      if (c.ending == Ending::gatewayClosed) gateway.close();
    }
    // The hold ended with the block above; even without an owner or an open gateway the work is
    // expected to run.
    ASSERT_TRUE(test::processEventsUntil([&] { return ranOnQtThread->has_value(); }));
    EXPECT_FALSE(**ranOnQtThread);
    if (c.ending == Ending::answers || c.ending == Ending::fails) {
      ASSERT_TRUE(test::processEventsUntil([&] { return out->arrived(); }));
      EXPECT_TRUE(out->onQtThread);
      if (c.ending == Ending::answers) EXPECT_EQ(out->value, "looked");
      else EXPECT_EQ(out->failure, std::optional<std::string>("the disk said no"));
    } else {
      // The condition is never met, so the event loop turns for the full 300 ms. Silence can only
      // be shown by giving a wrong answer time to arrive.
      test::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_FALSE(out->arrived());
    }
  }
}

}  // namespace
}  // namespace zarn
