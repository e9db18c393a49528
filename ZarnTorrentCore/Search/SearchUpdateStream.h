#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/experimental/concurrent_channel.hpp>

#include "ZarnKit/Runtime/Async.h"
#include "ZarnTorrentCore/Search/SearchStreamUpdate.h"

namespace zarn {

// The updates of one running search, in order and never dropped (the buffer has no
// bound). Dropping the stream, or cancel(), ends the search: its task is cancelled and
// whatever it still yields is discarded.
class SearchUpdateStream {
 public:
  // The producer's side, shared with the search task.
  class Sink {
   public:
    explicit Sink(Executor executor) : wake_(std::move(executor), 1) {}
    void yield(SearchStreamUpdate update);
    void finish();
    [[nodiscard]] bool isTerminated() const;

   private:
    friend class SearchUpdateStream;
    mutable std::mutex mutex_;
    std::deque<SearchStreamUpdate> buffer_;
    bool finished_ = false;
    bool terminated_ = false;  // the consumer has gone
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> wake_;
  };

  SearchUpdateStream() = default;  // already ended
  SearchUpdateStream(std::shared_ptr<Sink> sink, TaskHandle task) : sink_(std::move(sink)), task_(std::move(task)) {}
  SearchUpdateStream(SearchUpdateStream&&) noexcept = default;
  SearchUpdateStream& operator=(SearchUpdateStream&& other) noexcept;
  SearchUpdateStream(const SearchUpdateStream&) = delete;
  SearchUpdateStream& operator=(const SearchUpdateStream&) = delete;
  ~SearchUpdateStream() { cancel(); }

  // The next update; none once the search has finished (or was cancelled) and every
  // update before that was taken. One reader at a time.
  Task<std::optional<SearchStreamUpdate>> next();
  // Ends the search now; later updates are discarded and next() answers none.
  void cancel();
  // The search task has ended (after its last update, or after a cancellation).
  [[nodiscard]] bool searchEnded() const { return task_.valid() && task_.finished(); }

 private:
  std::shared_ptr<Sink> sink_;
  TaskHandle task_;
};

}  // namespace zarn
