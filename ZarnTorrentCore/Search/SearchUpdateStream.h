#pragma once

#include <memory>
#include <optional>

#include "ZarnKit/Runtime/Task.h"
#include "ZarnKit/Runtime/TaskHandle.h"
#include "ZarnTorrentCore/Search/SearchStreamUpdate.h"

namespace zarn {

// The updates of one running search, in order and never dropped (the buffer has no
// bound). Dropping the stream, or cancel(), ends the search: its task is cancelled and
// whatever it still yields is discarded.
class SearchUpdateStream {
 public:
  // The producer's side, shared with the search task (SearchUpdateSink.h).
  class Sink;

  SearchUpdateStream() = default;  // already ended
  SearchUpdateStream(std::shared_ptr<Sink> sink, TaskHandle task) : sink_(std::move(sink)), task_(std::move(task)) {}
  SearchUpdateStream(SearchUpdateStream&&) noexcept = default;
  SearchUpdateStream& operator=(SearchUpdateStream&& other) noexcept;
  SearchUpdateStream(const SearchUpdateStream&) = delete;
  SearchUpdateStream& operator=(const SearchUpdateStream&) = delete;
  ~SearchUpdateStream();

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
