#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QObject;

namespace zarn {

namespace detail {

// Runs `work` on the blocking pool, then `finish` on the Qt thread with what `work`
// threw (null when it returned), unless `owner` is gone by then.
void runOnPoolForQt(QObject* owner, std::function<void()> work, std::function<void(std::exception_ptr)> finish);

}  // namespace detail

// Blocking work of a view model (reading or writing a file, hashing, asking the disk for
// its free space) on the blocking pool, never on the Qt thread. `then` gets what `work`
// returns on the Qt thread, `failed` what it threw (dropped without one); neither runs
// once `owner` is gone, so a sheet closed meanwhile gets nothing. `work` runs on another
// thread and must not touch `owner`.
template <typename Work, typename Then>
void runOffQtThread(QObject* owner, Work work, Then then, std::function<void(std::exception_ptr)> failed = {}) {
  using Result = std::invoke_result_t<Work&>;
  auto fail = [failed = std::move(failed)](std::exception_ptr error) {
    if (failed) failed(error);
  };
  if constexpr (std::is_void_v<Result>) {
    detail::runOnPoolForQt(owner, std::move(work),
                           [then = std::move(then), fail = std::move(fail)](std::exception_ptr error) mutable {
                             if (error) fail(error);
                             else then();
                           });
  } else {
    auto slot = std::make_shared<std::optional<Result>>();
    detail::runOnPoolForQt(
        owner, [slot, work = std::move(work)]() mutable { slot->emplace(work()); },
        [slot, then = std::move(then), fail = std::move(fail)](std::exception_ptr error) mutable {
          if (error) fail(error);
          else then(std::move(**slot));
        });
  }
}

}  // namespace zarn
