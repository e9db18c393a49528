// Throughput of the token-bucket tree: many flows sharing one global limit must
// together move the limit's worth of bytes, no more and not much less.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Wire/BandwidthThrottle.h"

namespace {

using namespace std::chrono_literals;
using zarn::BandwidthThrottle;

constexpr std::int64_t kBlock = 16'384;

void BM_FlowsUnderOneGlobalLimit(benchmark::State& state) {
  const auto flows = static_cast<int>(state.range(0));
  const std::int64_t limit = state.range(1);
  const auto seconds = std::chrono::seconds(state.range(2));
  for (auto _ : state) {
    asio::io_context io;
    auto global = std::make_shared<BandwidthThrottle>(io.get_executor(), limit);
    std::atomic<std::int64_t> moved{0};
    std::atomic<bool> stop{false};
    std::vector<std::shared_ptr<BandwidthThrottle>> sessions;
    for (int i = 0; i < flows; ++i) {
      // Each flow has its own (unlimited) per-torrent throttle under the global one.
      sessions.push_back(std::make_shared<BandwidthThrottle>(io.get_executor(), std::nullopt, global));
      asio::co_spawn(
          io,
          [&, t = sessions.back()]() -> zarn::Task<void> {
            while (!stop.load()) {
              co_await t->consumeFast(kBlock);
              moved += kBlock;
            }
          },
          asio::detached);
    }
    auto work = asio::make_work_guard(io);
    std::thread second([&] { io.run(); });
    std::thread first([&] { io.run(); });
    // Measure after the initial quarter-second burst has been spent.
    std::this_thread::sleep_for(1s);
    auto startBytes = moved.load();
    auto startTime = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(seconds);
    auto bytes = moved.load() - startBytes;
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    stop = true;
    std::this_thread::sleep_for(600ms);
    work.reset();
    io.stop();
    first.join();
    second.join();
    double rate = static_cast<double>(bytes) / elapsed;
    state.counters["bytes_per_sec"] = rate;
    state.counters["limit"] = static_cast<double>(limit);
    state.counters["rate_over_limit"] = rate / static_cast<double>(limit);
  }
}
BENCHMARK(BM_FlowsUnderOneGlobalLimit)
    ->Args({50, 4 * 1024 * 1024, 10})
    ->Args({50, 256 * 1024, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Per-block cost of the usual unlimited configuration (global → session, both unlimited).
void BM_UnlimitedChargePerBlock(benchmark::State& state) {
  asio::io_context io;
  auto global = std::make_shared<BandwidthThrottle>(io.get_executor(), std::nullopt);
  auto session = std::make_shared<BandwidthThrottle>(io.get_executor(), std::nullopt, global);
  for (auto _ : state) {
    asio::co_spawn(io, session->consumeFast(kBlock), asio::detached);
    io.restart();
    io.poll();
  }
}
BENCHMARK(BM_UnlimitedChargePerBlock);

}  // namespace
