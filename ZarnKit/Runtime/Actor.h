#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "ZarnKit/Runtime/Strand.h"

namespace zarn {

namespace detail {

// The body behind a shared_ptr (a named type: g++ 12 mishandles closures that
// become coroutine parameters), kept alive until its task has finished.
template <typename F>
std::invoke_result_t<F&> runHeld(std::shared_ptr<F> body) {
  co_return co_await (*body)();
}

}  // namespace detail

// A stateful service whose state is touched only on its own strand. Public
// async methods wrap their bodies in onStrand(); a body may co_await, and other
// calls run in between (the actor is re-entrant at suspension points), so state
// must be re-read after every co_await.
class Actor {
 public:
  // Given a strand (another actor's), it works on that very strand: its work is in one
  // order with the other actor's, as it would be on a strand of its own made on top of
  // that one, without a second strand to keep.
  explicit Actor(Executor executor) : strand_(strandFor(std::move(executor))) {}
  virtual ~Actor() = default;

  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  [[nodiscard]] const Strand& strand() const noexcept { return strand_; }
  // True when the calling thread is inside this actor's strand.
  [[nodiscard]] bool isOnStrand() const noexcept { return strand_.running_in_this_thread(); }

 protected:
  // Runs `body` (a callable returning Task<T>) on the strand; the caller resumes
  // on its own executor. The callable is kept alive until the body finishes.
  // Spawning a Task rather than the callable instantiates co_spawn once per
  // result type instead of once per call site.
  template <typename F>
  auto onStrand(F&& body) const {
    using Body = std::decay_t<F>;
    auto held = std::make_shared<Body>(std::forward<F>(body));
    return asio::co_spawn(strand_, detail::runHeld<Body>(std::move(held)), asio::use_awaitable_t<Executor>{});
  }

 private:
  static Strand strandFor(Executor executor) {
    // This Asio's target() does not check the type itself.
    if (executor.target_type() == typeid(Strand)) return *executor.target<Strand>();
    return asio::make_strand(std::move(executor));
  }

  Strand strand_;
};

}  // namespace zarn
