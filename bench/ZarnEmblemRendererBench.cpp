// Emblem images: a cache hit and a 56-pixel miss, beside the cost of filling a 56-pixel
// image, the floor any render pays.
#include <benchmark/benchmark.h>

#include <QImage>

#include "ZarnKitUI/Emblems/ZarnEmblemRenderer.h"

namespace {

using zarn::ZarnAppIdentity;
namespace Renderer = zarn::ZarnEmblemRenderer;

void BM_EmblemImageHit(benchmark::State& state) {
  Renderer::image(ZarnAppIdentity::zarnTorrent, 28, 2, false);
  for (auto _ : state) benchmark::DoNotOptimize(Renderer::image(ZarnAppIdentity::zarnTorrent, 28, 2, false));
}
BENCHMARK(BM_EmblemImageHit);

// Every request misses: 56- and 57-pixel keys of every app and kind (328 in all) are
// asked for in turn, more than the 256-entry cache holds in its least-recent order; only
// the 56-pixel requests are timed.
void BM_EmblemImageMiss56(benchmark::State& state) {
  const auto& apps = ZarnAppIdentity::allCases();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto app = apps[i % apps.size()];
    const bool tpl = (i / apps.size()) % 2;
    benchmark::DoNotOptimize(Renderer::image(app, 28, 2, tpl));
    state.PauseTiming();
    benchmark::DoNotOptimize(Renderer::image(app, 57, 1, tpl));
    state.ResumeTiming();
    ++i;
  }
}
BENCHMARK(BM_EmblemImageMiss56);

void BM_Fill56PixelImage(benchmark::State& state) {
  for (auto _ : state) {
    QImage image(56, 56, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_Fill56PixelImage);

}  // namespace
