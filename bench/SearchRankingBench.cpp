// Ranking a search's pooled rows: 1,000 rows from 20 providers of 50, a third of them
// sharing info hashes across providers, de-duplicated, filtered, scored and sorted by
// each order. Each iteration also times a copy of the rows and std::stable_sort by
// seeders, and the counter `ratio` is ranking time ÷ that baseline (target for
// relevance: at most 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "ZarnTorrentCore/Search/SearchRanking.h"

namespace {

using namespace zarn;

constexpr int kProviders = 20;
constexpr int kRowsPerProvider = 50;

std::string hexHash(std::mt19937_64& random) {
  char text[41];
  // Each round prints 16 digits, at i = 0, 16 and 32. In the last one only 41 − 32 = 9 bytes
  // remain, so snprintf cuts the text to 8 digits and its terminator: 16 + 16 + 8 = 40.
  for (int i = 0; i < 40; i += 16) {
    std::snprintf(text + i, sizeof text - static_cast<std::size_t>(i), "%016llx",
                  static_cast<unsigned long long>(random()));
  }
  text[40] = '\0';
  return text;
}

std::vector<DiscoverTorrentItem> pooledRows() {
  // A fixed seed, started anew on each call, hands every sort order the same rows.
  std::mt19937_64 random(2024);
  static const char* kTitles[] = {"Ubuntu 24.04 LTS Desktop amd64.iso", "Some.Movie.2023.1080p.BluRay.x265",
                                  "Album - Artist [FLAC] 24bit", "Fedora Workstation 40 x86_64",
                                  "Documentary 2160p HDR10 HEVC", "LibreOffice 24.2 for macOS",
                                  "Debian 12.5 netinst arm64", "Open Dataset corpus 2024"};
  std::vector<std::string> shared;
  // 334 of the 1000 rows draw from these 120 hashes, so each is listed by about three rows on
  // average.
  for (int i = 0; i < 120; ++i) shared.push_back(hexHash(random));
  std::vector<DiscoverTorrentItem> rows;
  rows.reserve(kProviders * kRowsPerProvider);
  for (int p = 0; p < kProviders; ++p) {
    for (int i = 0; i < kRowsPerProvider; ++i) {
      // The row number runs on across providers, so the shared rows fall on different positions:
      // provider 0 has them at i = 0, 3, 6, provider 1 (n from 50) at i = 1, 4, 7.
      const int n = p * kRowsPerProvider + i;
      // A third of the rows name a torrent that other providers list too.
      const std::string hash = n % 3 == 0 ? shared[random() % shared.size()] : hexHash(random);
      const std::string title = std::string(kTitles[random() % 8]) + " build " + std::to_string(random() % 500);
      const bool magnet = random() % 2 == 0;
      // About one row in five has no size and one in four no seeder count, so ranking also has to
      // place rows with missing values.
      rows.emplace_back(DiscoverTorrentItem::Fields{
          .id = "p" + std::to_string(p) + "-" + hash,
          .title = title,
          .subtitle = "Provider " + std::to_string(p),
          .category = TorrentCategory::general,
          .sizeDisplay = "",
          .sizeBytes = random() % 5 == 0 ? std::nullopt : std::optional<std::int64_t>(random() % 10'000'000'000),
          .seeders = random() % 4 == 0 ? std::nullopt : std::optional<std::int64_t>(random() % 2000),
          .leechers = std::optional<std::int64_t>(random() % 300),
          .publishedAt = Date(std::chrono::seconds(1'600'000'000 + static_cast<std::int64_t>(random() % 100'000'000))),
          .publishedDisplay = std::nullopt,
          .infoHashHex = hash,
          .source = "Provider " + std::to_string(p),
          .sourceID = "p" + std::to_string(p),
          .downloadURL = magnet ? "magnet:?xt=urn:btih:" + hash : "https://p" + std::to_string(p) + ".example/" + hash + ".torrent",
          .isMagnet = magnet,
          .qualityBadges = std::nullopt});
    }
  }
  return rows;
}

void rankBenchmark(benchmark::State& state, SearchSortOrder order) {
  const auto rows = pooledRows();
  const DynamicSearchRequest request{.query = "ubuntu 24.04 desktop",
                                     .category = std::nullopt,
                                     .sortBy = order,
                                     .minSeeders = 0,
                                     .qualityFilter = std::nullopt,
                                     .magnetOnly = false,
                                     .deduplicateByInfoHash = true,
                                     .maxResultsPerProvider = kRowsPerProvider};
  using Clock = std::chrono::steady_clock;
  // Summed apart from the library's own timer, whose figure covers ranking and baseline together.
  Clock::duration ranking{}, baseline{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto ranked = SearchResultParser::rankFilterAndDeduplicate(rows, request);
    benchmark::DoNotOptimize(ranked.data());
    const auto middle = Clock::now();
    auto copy = rows;
    std::stable_sort(copy.begin(), copy.end(), [](const DiscoverTorrentItem& a, const DiscoverTorrentItem& b) {
      // Most seeders first; a missing count becomes -1 and so sorts behind a real 0.
      return a.seeders().value_or(-1) > b.seeders().value_or(-1);
    });
    benchmark::DoNotOptimize(copy.data());
    // Taken before ranked and copy are destroyed, so freeing them counts towards neither sum.
    const auto end = Clock::now();
    ranking += middle - start;
    baseline += end - middle;
  }
  // Divides the two sums instead of averaging per-iteration ratios: 30 ms of ranking over 10 ms of
  // baseline gives 3. The lower bound avoids a division by zero if the clock shows no time
  // passing.
  state.counters["ratio"] = std::chrono::duration<double>(ranking).count() /
                            std::max(std::chrono::duration<double>(baseline).count(), 1e-12);
  state.counters["rows"] = static_cast<double>(rows.size());
}

// Runs during static initialisation, before main() starts the benchmarks, and registers one
// benchmark per sort order under its raw value; the constant exists only to trigger this.
[[maybe_unused]] const bool registered = [] {
  for (auto order : allSearchSortOrders) {
    benchmark::RegisterBenchmark(std::string(rawValue(order)).c_str(), rankBenchmark, order)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
