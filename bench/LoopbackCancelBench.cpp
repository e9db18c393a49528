// How long a browser sign-in's callback wait takes to end once it is cancelled, while it
// sits in a poll that would otherwise last the full minute. The goal is well under 200 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <thread>

#include "ZarnKit/Account/ZarnCreditsError.h"
#include "ZarnKit/Account/ZarnLoopbackHTTP.h"

namespace {

using namespace std::chrono_literals;

void CancelEndsTheWait(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto listener = zarn::ZarnLoopbackHTTP::bindEphemeralLoopback();
    zarn::ZarnLoopbackCancelSignal signal;
    std::promise<std::chrono::steady_clock::time_point> ended;
    std::thread waiter([&] {
      try {
        zarn::ZarnLoopbackHTTP::blockingAcceptLoop(listener.socket.get(), "state", 60, signal);
      } catch (const zarn::ZarnCreditsError&) {
      }
      ended.set_value(std::chrono::steady_clock::now());
    });
    std::this_thread::sleep_for(20ms);  // inside its poll
    state.ResumeTiming();
    auto cancelled = std::chrono::steady_clock::now();
    signal.cancel();
    auto done = ended.get_future().get();
    state.PauseTiming();
    waiter.join();
    state.SetIterationTime(std::chrono::duration<double>(done - cancelled).count());
    state.ResumeTiming();
  }
}
BENCHMARK(CancelEndsTheWait)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
