#pragma once

#include <deque>
#include <mutex>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Search/SearchUpdateStream.h"

namespace zarn {

// What a search task yields into; the stream its caller holds reads it.
class SearchUpdateStream::Sink {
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

}  // namespace zarn
