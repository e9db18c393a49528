#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

// One-shot bridge from completion callbacks (which arrive on the socket's strand)
// to the one coroutine that waits for them. The first result wins; later ones are
// dropped, so a late completion after a time-out or a cancellation is harmless.
// Always held by shared_ptr: the callback and the waiter each keep a reference.
template <typename T = void>
class OnceContinuationGate {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  using Result = std::variant<Value, std::exception_ptr>;

  OnceContinuationGate() = default;
  OnceContinuationGate(const OnceContinuationGate&) = delete;
  OnceContinuationGate& operator=(const OnceContinuationGate&) = delete;

  // Returns the result (again, for a gate already resolved). A second concurrent
  // waiter fails with "Duplicate wait on gate" and the first keeps waiting.
  // Cancelling the waiting task resolves the gate with a cancellation error.
  Task<T> wait() {
    std::shared_ptr<Channel> channel;
    {
      std::unique_lock lock(mutex_);
      if (result_) {
        auto copy = *result_;
        lock.unlock();
        co_return unwrap(std::move(copy));
      }
      if (waiting_) throw TorrentError::peerProtocolError("Duplicate wait on gate");
      channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
      channel_ = channel;
      waiting_ = true;
    }
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() == asio::cancellation_type::none) {
      asio::error_code ec;
      co_await channel->async_receive(asio::redirect_error(asio::use_awaitable_t<Executor>{}, ec));
    }
    // Woken by finish(), or cancelled: in the second case the cancellation is the
    // result unless a real one got there first. (Checked first: the error is built
    // only when it may be needed, not for every send.)
    if (!isResolved()) fail(std::make_exception_ptr(asio::system_error(asio::error::operation_aborted)));
    std::unique_lock lock(mutex_);
    waiting_ = false;
    channel_.reset();
    auto result = *result_;
    lock.unlock();
    co_return unwrap(std::move(result));
  }

  void finish(Result result) {
    std::shared_ptr<Channel> wake;
    {
      std::lock_guard lock(mutex_);
      if (result_) return;
      result_ = std::move(result);
      wake = channel_;
    }
    if (wake) wake->try_send(asio::error_code{}, true);
  }
  void succeed() requires std::is_void_v<T> { finish(Result{std::in_place_index<0>}); }
  void fail(std::exception_ptr error) { finish(Result{std::in_place_index<1>, std::move(error)}); }

  [[nodiscard]] bool isResolved() const {
    std::lock_guard lock(mutex_);
    return result_.has_value();
  }

 private:
  // A one-argument signature trips Asio 1.22, hence the unused flag.
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

  static T unwrap(Result result) {
    if (result.index() == 1) std::rethrow_exception(std::get<1>(result));
    if constexpr (!std::is_void_v<T>) return std::move(std::get<0>(result));
  }

  mutable std::mutex mutex_;
  std::optional<Result> result_;
  bool waiting_ = false;
  std::shared_ptr<Channel> channel_;
};

}  // namespace zarn
