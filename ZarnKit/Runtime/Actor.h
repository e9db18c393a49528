#pragma once

#include <utility>

#include "ZarnKit/Runtime/Asio.h"

namespace zarn {

// A stateful service whose state is touched only on its own strand. Public
// async methods wrap their bodies in onStrand(); a body may co_await, and other
// calls run in between (the actor is re-entrant at suspension points), so state
// must be re-read after every co_await.
class Actor {
 public:
  explicit Actor(Executor executor) : strand_(asio::make_strand(std::move(executor))) {}
  virtual ~Actor() = default;

  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  [[nodiscard]] const Strand& strand() const noexcept { return strand_; }
  // True when the calling thread is inside this actor's strand.
  [[nodiscard]] bool isOnStrand() const noexcept { return strand_.running_in_this_thread(); }

 protected:
  // Runs `body` (a callable returning Task<T>) on the strand; the caller resumes
  // on its own executor. The callable is kept alive until the body finishes.
  template <typename F>
  auto onStrand(F&& body) const {
    return asio::co_spawn(strand_, std::forward<F>(body), asio::use_awaitable_t<Executor>{});
  }

 private:
  Strand strand_;
};

}  // namespace zarn
