// A view model's blocking work on the pool: its value or error comes back on the Qt
// thread, and nothing comes back to an owner that is gone.

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ZarnTorrent/Common/OffQtThread.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"

namespace zarn {
namespace {

// What came back, and on which thread.
struct Answer {
  std::optional<std::string> value;
  std::optional<std::string> error;
  // Doubles as the sign that an answer arrived: both callbacks set it last, after the value or
  // error, so a non-null thread means the rest is filled in.
  QThread* thread = nullptr;
};

// An exception_ptr can only be read by rethrowing it. The pointer must not be null, and anything
// not derived from std::exception passes through to the caller.
std::string what(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(OffQtThread, TheAnswerComesBackOnTheQtThreadOrNotAtAll) {
  struct Case {
    const char* name;
    bool throws;
    bool ownerGoneFirst;
  };
  const Case cases[] = {
      {"a value", false, false},
      {"an error", true, false},
      {"a value for an owner gone meanwhile", false, true},
      {"an error for an owner gone meanwhile", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = std::make_unique<QObject>();
    // Shared with the callbacks, which may outlive this pass of the loop when the owner is gone.
    auto answer = std::make_shared<Answer>();
    std::promise<void> release;
    // A shared future can be copied into the work, while the promise stays here to open the gate.
    auto released = release.get_future().share();
    auto workThread = std::make_shared<std::atomic<QThread*>>(nullptr);
    auto workDone = std::make_shared<std::atomic<bool>>(false);
    runOffQtThread(
        owner.get(),
        [c, released, workThread, workDone]() -> std::string {
          // Stored before the wait, so the test can tell that the work has begun while it is still
          // held.
          workThread->store(QThread::currentThread());
          released.wait();
          // Set before the throw, so the failing cases report completion as well.
          workDone->store(true);
          if (c.throws) throw std::runtime_error("unreadable");
          return "read";
        },
        [answer](std::string value) {
          answer->value = std::move(value);
          answer->thread = QThread::currentThread();
        },
        [answer](std::exception_ptr error) {
          answer->error = what(error);
          answer->thread = QThread::currentThread();
        });
    // Without this wait the owner could be deleted before the work had started, and the case of an
    // owner lost midway would not be exercised.
    ASSERT_TRUE(test::processEventsUntil([&] { return workThread->load() != nullptr; }));
    EXPECT_NE(workThread->load(), QThread::currentThread());
    // The work is still blocked on the gate here, so the owner is certain to be gone before any
    // answer exists.
    if (c.ownerGoneFirst) owner.reset();
    release.set_value();
    if (c.ownerGoneFirst) {
      ASSERT_TRUE(test::processEventsUntil([&] { return workDone->load(); }));
      // The work is done and its answer on its way: give it time to arrive, were it to.
      (void)test::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_FALSE(answer->value);
      EXPECT_FALSE(answer->error);
      continue;
    }
    // Waits on the thread and not on the value, since a failing case never sets a value.
    ASSERT_TRUE(test::processEventsUntil([&] { return answer->thread != nullptr; }));
    EXPECT_EQ(answer->thread, QThread::currentThread());
    // Exactly one side is filled: with throws set, value stays empty and error holds "unreadable";
    // otherwise value holds "read" and error stays empty.
    EXPECT_EQ(answer->value, c.throws ? std::nullopt : std::optional<std::string>("read"));
    EXPECT_EQ(answer->error, c.throws ? std::optional<std::string>("unreadable") : std::nullopt);
  }
}

TEST(OffQtThread, WorkWithoutAValueAnswersToo) {
  QObject owner;
  // Atomic because the pool thread writes it; answered can be a plain bool, as its callback runs
  // on this thread while events are processed.
  std::atomic<bool> ran = false;
  bool answered = false;
  runOffQtThread(&owner, [&ran] { ran = true; }, [&answered] { answered = true; });
  ASSERT_TRUE(test::processEventsUntil([&] { return answered; }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zarn
