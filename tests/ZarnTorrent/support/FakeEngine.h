#pragma once

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZarnTorrent/Common/EngineGateway.h"

namespace zarn::test {

// An engine without an engine: each operation is answered by the handler the test or
// benchmark registered for it, through the Qt event loop as the real engine's answers come;
// an operation without one is never answered. Create and use it on the Qt thread.
class FakeEngine final : public EngineStandIn {
 public:
  // An answer a handler may give at once or keep and give later (or never).
  template <typename R>
  class Answer {
   public:
    Answer(FakeEngine* engine, std::function<void(void*)> reply, EngineFailure failed)
        : engine_(engine), reply_(std::move(reply)), failed_(std::move(failed)) {}
    template <typename... V>
    void reply(V&&... value) const {
      if constexpr (std::is_void_v<R>) {
        static_assert(sizeof...(V) == 0);
        engine_->later([reply = reply_] { reply(nullptr); });
      } else {
        engine_->later([reply = reply_, result = R(std::forward<V>(value)...)]() mutable { reply(&result); });
      }
    }
    void fail(std::string message) const {
      engine_->later([failed = failed_, message = std::move(message)] {
        if (failed) failed(message);
      });
    }

   private:
    FakeEngine* engine_;
    std::function<void(void*)> reply_;
    EngineFailure failed_;
  };

  FakeEngine() : context_(std::make_unique<QObject>()) {}

  // Answers `op` with `handler`, in place of any earlier one. The handler takes the
  // operation's arguments and returns its result (nothing for an operation that answers
  // none), or takes an Answer<R> before the arguments and answers when it likes.
  template <typename Op, typename Handler>
  void on(Op op, Handler handler) {
    using Traits = detail::EngineOp<Op>;
    using R = typename Traits::Result;
    using Args = typename Traits::Args;
    handlers_[EngineOpKey::of(op)] = [this, handler = std::move(handler)](std::shared_ptr<void> args,
                                                                          std::function<void(void*)> reply,
                                                                          EngineFailure failed) mutable {
      auto& values = *static_cast<Args*>(args.get());
      Answer<R> answer(this, std::move(reply), std::move(failed));
      std::apply(
          [&](auto&... value) {
            if constexpr (std::is_invocable_v<Handler&, Answer<R>, decltype(value)...>) {
              handler(answer, value...);
            } else if constexpr (std::is_void_v<R>) {
              handler(value...);
              answer.reply();
            } else {
              answer.reply(handler(value...));
            }
          },
          values);
    };
  }
  // Stops answering `op`.
  template <typename Op>
  void forget(Op op) {
    handlers_.erase(EngineOpKey::of(op));
  }

  // How often `op` was asked for, answered or not.
  template <typename Op>
  [[nodiscard]] int calls(Op op) const {
    const auto found = counts_.find(EngineOpKey::of(op));
    return found == counts_.end() ? 0 : found->second;
  }

  // The engine's start: what it does beside answering `started` (recorded hooks, say).
  std::function<void(const EngineStartHooks&)> onStart;
  EngineStartHooks hooks;
  // Searches: none answers nothing and cancels nothing.
  std::function<std::shared_ptr<EngineSearch>(DynamicSearchRequest, std::function<void(SearchStreamUpdate)>,
                                              std::function<void()>)>
      onSearch;
  std::filesystem::path plugins;

  // Runs `work` from the event loop, as an engine's answer arrives.
  void later(std::function<void()> work) { QTimer::singleShot(0, context_.get(), std::move(work)); }

  void answer(const EngineOpKey& op, std::shared_ptr<void> args, std::function<void(void*)> reply,
              EngineFailure failed) override {
    ++counts_[op];
    const auto found = handlers_.find(op);
    if (found != handlers_.end()) found->second(std::move(args), std::move(reply), std::move(failed));
  }
  void start(EngineStartHooks startHooks, std::function<void()> started) override {
    hooks = std::move(startHooks);
    if (onStart) onStart(hooks);
    later(std::move(started));
  }
  std::shared_ptr<EngineSearch> search(DynamicSearchRequest request, std::function<void(SearchStreamUpdate)> update,
                                       std::function<void()> finished) override {
    if (onSearch) return onSearch(std::move(request), std::move(update), std::move(finished));
    struct Silent final : EngineSearch {
      void cancel() override {}
    };
    return std::make_shared<Silent>();
  }
  [[nodiscard]] std::filesystem::path pluginsDirectory() const override { return plugins; }

 private:
  using Handler = std::function<void(std::shared_ptr<void>, std::function<void(void*)>, EngineFailure)>;
  std::unique_ptr<QObject> context_;
  std::map<EngineOpKey, Handler> handlers_;
  std::map<EngineOpKey, int> counts_;
};

}  // namespace zarn::test
