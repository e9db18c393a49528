/*
 * Watches one folder through inotify and reports bursts of changes to chosen names. A reader
 * coroutine waits on the descriptor, drains it and passes the names on; each batch then spawns a
 * delayed call, and the one that finds itself current or overdue runs the handler. The watch and
 * burst state belongs to the strand, where starting, stopping, reading and reporting run. Both
 * coroutines hold the watcher weakly, so a waiting one does not keep it alive.
 */
#include "ZarnKit/Foundation/FileChangeWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"

namespace zarn {

namespace {

// IN_CLOSE_WRITE reports a file once its writer closes it, not at each write; the move events
// cover saves by rename. IN_ONLYDIR makes adding the watch fail when the path is no folder.
constexpr std::uint32_t kFileEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_ONLYDIR;

}  // namespace

// Not in a coroutine: its frame would not keep the buffer aligned for the events.
bool drainInotifyEvents(int inotify, const std::function<bool(std::uint32_t mask, std::string_view name)>& counts,
                        bool* lost) {
  alignas(inotify_event) std::array<char, 4096> buffer;
  bool changed = false;
  for (;;) {
    const auto length = ::read(inotify, buffer.data(), buffer.size());
    // The descriptor does not block, so an empty queue ends the loop with -1; other read errors
    // end it the same way.
    if (length <= 0) return changed;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
      // Moves on before the event is looked at, so that `continue` below reaches the next record.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        changed = true;
        if (lost) *lost = true;
        continue;
      }
      // The name is padded with NULs to the record's length.
      const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
      // Called for every event, even after one has counted, because the caller gathers names in
      // it.
      if (counts(event->mask, name)) changed = true;
    }
  }
}

// One run of the watch, shared by the watcher and its reader. The stream owns the descriptor, and
// the object's address tells one run from the next.
struct FileChangeWatcher::Events {
  Events(const Strand& strand, int descriptor, std::set<std::string> watched)
      : stream(strand, descriptor), names(std::move(watched)) {}
  asio::posix::stream_descriptor stream;
  const std::set<std::string> names;
};

std::shared_ptr<FileChangeWatcher> FileChangeWatcher::create(Executor executor, std::shared_ptr<Clock> clock) {
  return std::make_shared<FileChangeWatcher>(Private{}, std::move(executor), std::move(clock));
}

FileChangeWatcher::FileChangeWatcher(Private, Executor executor, std::shared_ptr<Clock> clock)
    : Actor(executor), executor_(std::move(executor)), clock_(std::move(clock)) {}

FileChangeWatcher::~FileChangeWatcher() {
  // The event reader holds the source: closing it on the strand ends the reader.
  if (auto events = std::move(events_)) {
    // The destructor may run off the strand, while the stream is used on it. The captured pointer
    // keeps the stream alive until it is closed.
    asio::post(strand(), [events] {
      asio::error_code ignored;
      events->stream.close(ignored);
    });
  }
}

Task<bool> FileChangeWatcher::start(std::filesystem::path folder, std::set<std::string> names, OnChange onChange) {
  return onStrand([self = shared_from_this(), folder = std::move(folder), names = std::move(names),
                   onChange = std::move(onChange)]() mutable -> Task<bool> {
    // The old watch ends first, so a start that fails leaves nothing watched.
    self->stopOnStrand();
    FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // On failure the FileDescriptor closes the inotify instance as it goes out of scope; on
    // success release() hands it to the stream.
    if (!inotify || ::inotify_add_watch(inotify.get(), folder.c_str(), kFileEvents) < 0) co_return false;
    auto events = std::make_shared<Events>(self->strand(), inotify.release(), std::move(names));
    self->events_ = events;
    self->onChange_ = std::move(onChange);
    asio::co_spawn(self->strand(), readEvents(self->weak_from_this(), std::move(events)), asio::detached);
    co_return true;
  });
}

Task<void> FileChangeWatcher::stop() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    self->stopOnStrand();
    co_return;
  });
}

void FileChangeWatcher::stopOnStrand() {
  onChange_ = nullptr;
  burstStart_.reset();
  burstNames_.clear();
  ++changes_;  // a call pending finds itself outdated
  if (events_) {
    asio::error_code ignored;
    events_->stream.close(ignored);
    events_.reset();
  }
}

Task<void> FileChangeWatcher::readEvents(std::weak_ptr<FileChangeWatcher> weak, std::shared_ptr<Events> events) {
  for (;;) {
    asio::error_code error;
    co_await events->stream.async_wait(asio::posix::descriptor_base::wait_read,
                                       asio::redirect_error(asio::use_awaitable, error));
    // Closing the stream completes the wait with an error, which is how a stop ends this loop.
    if (error || !events->stream.is_open()) co_return;
    const auto& names = events->names;
    std::set<std::string> changedNames;
    bool lost = false;
    const bool changed = drainInotifyEvents(
        events->stream.native_handle(),
        [&](std::uint32_t, std::string_view name) {
          if (name.empty() || !names.contains(std::string(name))) return false;
          changedNames.emplace(name);
          return true;
        },
        &lost);
    // Locked for this pass only and let go before the next wait.
    auto watcher = weak.lock();
    // After a restart `events_` is another object, and a reader of the earlier run must not report
    // into the new one.
    if (!watcher || watcher->events_ != events) co_return;
    // Events lost, even beside named ones: any of the files may have changed.
    if (changed) watcher->noteChange(lost ? names : std::move(changedNames));
  }
}

void FileChangeWatcher::noteChange(std::set<std::string> changed) {
  const auto now = clock_->now();
  if (!burstStart_) burstStart_ = now;
  burstNames_.merge(changed);
  // Each change moves the deadline, but not past the burst's limit: with a burst begun at 0 s, a
  // change at 1.8 s gives min(2.15, 2.0) = 2.0 s.
  const auto deadline = std::min(now + debounceDelay, *burstStart_ + longestDebounce);
  spawnTask(strand(), callAfter(weak_from_this(), ++changes_, deadline));
}

Task<void> FileChangeWatcher::callAfter(std::weak_ptr<FileChangeWatcher> weak, std::uint64_t change,
                                        MonoTime deadline) {
  // Only the clock is held during the sleep, not the watcher.
  std::shared_ptr<Clock> clock;
  if (auto watcher = weak.lock()) clock = watcher->clock_;
  if (!clock) co_return;
  try {
    co_await clock->sleepUntil(deadline);
  } catch (...) {
    co_return;
  }
  auto watcher = weak.lock();
  // A later change has its own call, unless this one is the burst's last chance.
  if (!watcher || !watcher->onChange_) co_return;
  // With changes at 0 and 0.2 s, the first call wakes at 0.35 s, is neither latest nor overdue and
  // gives up; the second reports both at 0.55 s.
  const bool latest = watcher->changes_ == change;
  const bool overdue = watcher->burstStart_ && watcher->clock_->now() >= *watcher->burstStart_ + longestDebounce;
  if (!latest && !overdue) co_return;
  watcher->burstStart_.reset();
  watcher->changes_++;  // the calls still waiting for this burst are done with
  // The burst is emptied before the handler runs, so later changes begin a new one.
  watcher->onChange_(std::exchange(watcher->burstNames_, {}));
}

}  // namespace zarn
