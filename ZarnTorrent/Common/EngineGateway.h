#pragma once

#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnTorrent/Common/OffQtThread.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"

class QObject;

namespace zarn {

namespace detail {

// What an engine operation answers and the arguments it keeps: a member of the engine's
// API, a function of the runtime, or a function of its arguments alone.
template <typename Op>
struct EngineOp;
template <typename R, typename... P>
struct EngineOp<Task<R> (TorrentEngineAPI::*)(P...)> {
  using Result = R;
  using Args = std::tuple<std::decay_t<P>...>;
  static Task<R> start(Task<R> (TorrentEngineAPI::*op)(P...), EngineRuntime& runtime, std::decay_t<P>... args) {
    return (runtime.api().*op)(std::move(args)...);
  }
};
template <typename R, typename... P>
struct EngineOp<Task<R> (*)(EngineRuntime&, P...)> {
  using Result = R;
  using Args = std::tuple<std::decay_t<P>...>;
  static Task<R> start(Task<R> (*op)(EngineRuntime&, P...), EngineRuntime& runtime, std::decay_t<P>... args) {
    return op(runtime, std::move(args)...);
  }
};
template <typename R, typename... P>
struct EngineOp<Task<R> (*)(P...)> {
  using Result = R;
  using Args = std::tuple<std::decay_t<P>...>;
  static Task<R> start(Task<R> (*op)(P...), EngineRuntime&, std::decay_t<P>... args) { return op(std::move(args)...); }
};

template <typename R>
struct EngineValue {
  using Handler = std::function<void(R)>;
};
template <>
struct EngineValue<void> {
  using Handler = std::function<void()>;
};

}  // namespace detail

// What takes an operation's result: its value, or nothing for an operation that answers none.
template <typename R>
using EngineReply = typename detail::EngineValue<R>::Handler;
// The error's description, shown to the user as it is.
using EngineFailure = std::function<void(std::string message)>;

// Names an operation (a member of the engine's API or a function) by its type and address,
// so a stand-in can tell operations apart without a list of them.
class EngineOpKey {
 public:
  template <typename Op>
  static EngineOpKey of(Op op) {
    static_assert(std::is_trivially_copyable_v<Op> && sizeof(Op) <= sizeof(Bits));
    EngineOpKey key(typeid(Op));
    std::memcpy(key.bits_.data(), &op, sizeof(Op));
    return key;
  }
  friend bool operator<(const EngineOpKey& a, const EngineOpKey& b) {
    if (a.type_ != b.type_) return a.type_ < b.type_;
    return a.bits_ < b.bits_;
  }

 private:
  using Bits = std::array<unsigned char, 2 * sizeof(void*)>;
  explicit EngineOpKey(std::type_index type) : type_(type) {}
  std::type_index type_;
  Bits bits_{};
};

// One engine operation, built and not yet started.
template <typename R>
class [[nodiscard]] EngineCall {
 public:
  using Start = std::function<void(EngineReply<R>, EngineFailure)>;
  explicit EngineCall(Start start) : start_(std::move(start)) {}

  // Starts it: `reply` gets its result on the Qt thread, `failed` the error's description
  // (without one, a failure goes unanswered). Nothing arrives once the gateway is closed.
  void then(EngineReply<R> reply = {}, EngineFailure failed = {}) && {
    if (!start_) return;
    if (!reply) {
      if constexpr (std::is_void_v<R>)
        reply = [] {};
      else
        reply = [](R) {};
    }
    start_(std::move(reply), std::move(failed));
  }

 private:
  Start start_;
};

// A running search; cancelled, nothing more of it arrives.
class EngineSearch {
 public:
  virtual ~EngineSearch() = default;
  virtual void cancel() = 0;
};

struct EngineStartHooks {
  // A torrent finished downloading (its snapshot id and name).
  std::function<void(std::string id, std::string name)> torrentCompleted;
  std::function<void()> pluginsChanged;
};

// Answers the operations in the engine's place, for tests and benchmarks; its answers come
// through the Qt event loop as the engine's do.
class EngineStandIn {
 public:
  virtual ~EngineStandIn() = default;
  // `args` holds the operation's arguments as a tuple; `reply` takes a pointer to the result
  // (null for an operation that answers none). Unknown operations go unanswered.
  virtual void answer(const EngineOpKey& op, std::shared_ptr<void> args, std::function<void(void* value)> reply,
                      EngineFailure failed) = 0;
  virtual void start(EngineStartHooks hooks, std::function<void()> started) = 0;
  virtual std::shared_ptr<EngineSearch> search(DynamicSearchRequest request,
                                               std::function<void(SearchStreamUpdate)> update,
                                               std::function<void()> finished) = 0;
  [[nodiscard]] virtual std::filesystem::path pluginsDirectory() const = 0;
};

// The engine as the view models reach it: every operation goes through `call`, runs on the
// engine's executor and answers once on the Qt thread. The program's gateway runs the real
// engine; tests and benchmarks hand it a stand-in. Create and use it on the Qt thread.
class EngineGateway {
 public:
  // `vpnToolFolders`: where the system VPN tool is looked for before the system's folders.
  explicit EngineGateway(EngineRuntime& runtime, std::vector<std::filesystem::path> vpnToolFolders = {});
  explicit EngineGateway(std::shared_ptr<EngineStandIn> standIn);
  ~EngineGateway();
  EngineGateway(const EngineGateway&) = delete;
  EngineGateway& operator=(const EngineGateway&) = delete;

  // Drops every answer still out; none arrives after this.
  void close();

  // `call(&TorrentEngineAPI::pauseTorrent, id).then(done)`; a function of the runtime
  // (`Task<R>(EngineRuntime&, args…)`) or of its arguments alone is called the same way.
  template <typename Op, typename... A>
  EngineCall<typename detail::EngineOp<Op>::Result> call(Op op, A&&... args);

  // Starts the engine once: its network services, the restore of the queue, and the
  // hooks, which run on the Qt thread. `started` gets the whole telemetry read right after
  // the start (none from a stand-in, or when the read failed).
  void start(EngineStartHooks hooks, std::function<void(std::optional<TelemetryReading>)> started);
  // Runs a search: `update` gets every update until the last (isComplete, or the stream's
  // end, then `finished`). Cancelling the handle stops it; nothing more arrives.
  std::shared_ptr<EngineSearch> search(DynamicSearchRequest request, std::function<void(SearchStreamUpdate)> update,
                                       std::function<void()> finished);
  [[nodiscard]] std::filesystem::path pluginsDirectory() const;
  [[nodiscard]] const std::vector<std::filesystem::path>& vpnToolFolders() const { return vpnToolFolders_; }

  // Runs blocking work (a look at the disk, the listing of the network interfaces) on the
  // blocking pool, so a slow disk never stalls the views: `then` gets its result (or its
  // error's description) on the Qt thread, and nothing once `owner` is destroyed or the
  // gateway closed. `then` must be called at once, and `work` must not touch `owner`.
  // It runs for real with a stand-in too: the disk is no engine.
  template <typename F>
  EngineCall<std::invoke_result_t<F&>> offQt(QObject* owner, F work);

 private:
  template <typename R>
  void run(Task<R> task, EngineReply<R> reply, EngineFailure failed);
  template <typename R>
  EngineCall<R> answerWithStandIn(EngineOpKey op, std::shared_ptr<void> args);

  EngineRuntime* runtime_ = nullptr;
  std::shared_ptr<EngineStandIn> standIn_;
  std::vector<std::filesystem::path> vpnToolFolders_;
  // Owns every call that is out: destroyed, it cancels them all.
  std::unique_ptr<QObject> owner_;
  // Cleared on close, so a stand-in's answers still on their way are dropped.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

// The bytes of a remote .torrent, fetched through the proxy a plug-in activated, if any.
Task<Bytes> fetchTorrentFile(EngineRuntime& runtime, std::string url);

// Hands a failed call's error to `failed` as its description; none without `failed`.
std::function<void(std::exception_ptr)> describedFailure(EngineFailure failed);

template <typename R>
void EngineGateway::run(Task<R> task, EngineReply<R> reply, EngineFailure failed) {
  if (!owner_) return;
  startOnExecutor(owner_.get(), runtime_->executor(), std::move(task), std::move(reply),
                  describedFailure(std::move(failed)));
}

template <typename R>
EngineCall<R> EngineGateway::answerWithStandIn(EngineOpKey op, std::shared_ptr<void> args) {
  return EngineCall<R>([standIn = standIn_, open = open_, op, args](EngineReply<R> reply, EngineFailure failed) {
    if (!*open) return;
    standIn->answer(
        op, args,
        [open, reply = std::move(reply)](void* value) {
          if (!*open) return;
          if constexpr (std::is_void_v<R>)
            reply();
          else
            reply(std::move(*static_cast<R*>(value)));
        },
        [open, failed = std::move(failed)](std::string message) {
          if (*open && failed) failed(std::move(message));
        });
  });
}

template <typename F>
EngineCall<std::invoke_result_t<F&>> EngineGateway::offQt(QObject* owner, F work) {
  using R = std::invoke_result_t<F&>;
  if (!*open_ || !owner) return EngineCall<R>({});
  return EngineCall<R>([open = open_, owner, work = std::move(work)](EngineReply<R> reply, EngineFailure failed) {
    if (!*open) return;
    runOffQtThread(
        owner, work,
        [open, reply = std::move(reply)](auto&&... value) {
          if (*open) reply(std::forward<decltype(value)>(value)...);
        },
        [open, failed = describedFailure(std::move(failed))](std::exception_ptr error) {
          if (*open && failed) failed(error);
        });
  });
}

template <typename Op, typename... A>
EngineCall<typename detail::EngineOp<Op>::Result> EngineGateway::call(Op op, A&&... args) {
  using Traits = detail::EngineOp<Op>;
  using R = typename Traits::Result;
  auto values = std::make_shared<typename Traits::Args>(std::forward<A>(args)...);
  if (standIn_) return answerWithStandIn<R>(EngineOpKey::of(op), std::move(values));
  if (!*open_) return EngineCall<R>({});
  return EngineCall<R>([this, op, values](EngineReply<R> reply, EngineFailure failed) {
    if (!*open_) return;
    // Calling the operation only builds its task; it runs on the engine's executor.
    auto task = std::apply([&](auto&... value) { return Traits::start(op, *runtime_, std::move(value)...); }, *values);
    run<R>(std::move(task), std::move(reply), std::move(failed));
  });
}

}  // namespace zarn
