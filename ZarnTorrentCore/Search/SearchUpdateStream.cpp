/*
 * Passes updates from a search task to one reader through a queue under a mutex and a wake-up
 * channel with one slot. Producers change the state under the lock and signal after releasing it;
 * next() looks at the state first and waits only when there is nothing to report. Finishing leaves
 * queued updates to be read, while cancelling clears them.
 */
#include "ZarnTorrentCore/Search/SearchUpdateStream.h"

#include "ZarnKit/Runtime/Async.h"
#include "ZarnTorrentCore/Search/SearchUpdateSink.h"

#include <utility>

#include "ZarnKit/Runtime/Asio.h"

namespace zarn {

void SearchUpdateStream::Sink::yield(SearchStreamUpdate update) {
  {
    std::lock_guard lock(mutex_);
    if (terminated_ || finished_) return;
    buffer_.push_back(std::move(update));
  }
  wake_.try_send(asio::error_code{}, true);  // a full wake-up slot already wakes the reader
}

void SearchUpdateStream::Sink::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  wake_.try_send(asio::error_code{}, true);
}

bool SearchUpdateStream::Sink::isTerminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

SearchUpdateStream::~SearchUpdateStream() { cancel(); }

SearchUpdateStream& SearchUpdateStream::operator=(SearchUpdateStream&& other) noexcept {
  if (this != &other) {
    cancel();
    sink_ = std::move(other.sink_);
    task_ = std::move(other.task_);
  }
  return *this;
}

void SearchUpdateStream::cancel() {
  if (!sink_) return;
  {
    std::lock_guard lock(sink_->mutex_);
    if (sink_->terminated_) return;
    sink_->terminated_ = true;
    sink_->buffer_.clear();
  }
  if (task_.valid()) task_.cancel();
  sink_->wake_.try_send(asio::error_code{}, true);
}

Task<std::optional<SearchStreamUpdate>> SearchUpdateStream::next() {
  // This copy keeps the queue and channel alive while the coroutine waits, even if the stream
  // itself is moved from or destroyed.
  auto sink = sink_;
  if (!sink) co_return std::nullopt;
  for (;;) {
    {
      std::lock_guard lock(sink->mutex_);
      if (sink->terminated_) co_return std::nullopt;
      if (!sink->buffer_.empty()) {
        auto update = std::move(sink->buffer_.front());
        sink->buffer_.pop_front();
        co_return update;
      }
      if (sink->finished_) co_return std::nullopt;
    }
    // A signal can be stale, since a reader may take an update before receiving its wake-up, so
    // the loop checks the state again.
    co_await sink->wake_.async_receive(asio::use_awaitable_t<Executor>{});
  }
}

}  // namespace zarn
