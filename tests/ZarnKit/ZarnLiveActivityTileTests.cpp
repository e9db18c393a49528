/*
 * Covers a status tile from construction through JSON and back, along with the test of whether it
 * is still fresh. Construction tidies its input, while decoding keeps values as given but rejects
 * wrong types, unknown names and missing keys. Most tests start from makeTile, which fixes every
 * field except progress and symbol, and then change the one thing they look at.
 */
#include "ZarnKit/Suite/ZarnLiveActivityTile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {
namespace {

using Tone = ZarnLiveActivityTile::Tone;

Date at(const char* text) { return parseISO8601(text).value(); }

ZarnLiveActivityTile makeTile(std::optional<double> progress, std::optional<std::string> symbol = std::nullopt) {
  return ZarnLiveActivityTile(ZarnSuiteApp::zarnTorrent, at("2026-01-02T03:04:05Z"), 42, "Downloading", "İndiriliyor",
                              "3 active", std::nullopt, progress, std::move(symbol), Tone::active, 80);
}

TEST(ZarnLiveActivityTileTest, TheInitialiserClampsProgressAndDefaultsTheSymbol) {
  // NaN compares false with both limits, so a plain clamp would let it through; it must become 0.
  // Absent progress stays absent and does not turn into 0.
  const std::pair<std::optional<double>, std::optional<double>> cases[] = {
      {-0.5, 0.0}, {1.7, 1.0}, {std::nan(""), 0.0}, {0.25, 0.25}, {std::nullopt, std::nullopt},
      {-std::numeric_limits<double>::infinity(), 0.0}, {std::numeric_limits<double>::infinity(), 1.0}};
  for (auto& [given, stored] : cases) EXPECT_EQ(makeTile(given).progress, stored);
  EXPECT_EQ(makeTile(std::nullopt).symbolName, "arrow.down.circle.fill");
  EXPECT_EQ(makeTile(std::nullopt, "bolt").symbolName, "bolt");
}

TEST(ZarnLiveActivityTileTest, EncodesElevenKeysLeavingOutAbsentOnes) {
  auto json = makeTile(std::nullopt).encode();
  EXPECT_FALSE(json.contains("progress"));
  EXPECT_FALSE(json.contains("secondaryMetric"));
  // Eleven keys less the two absent optional ones.
  EXPECT_EQ(json.size(), 9u);
  EXPECT_EQ(json["timestamp"], "2026-01-02T03:04:05Z");
  EXPECT_EQ(json["app"], "ZarnTorrent");
  EXPECT_EQ(json["tone"], "active");
  auto full = makeTile(0.5);
  full.secondaryMetric = "1.2 MB/s";
  auto fullJSON = full.encode();
  EXPECT_EQ(fullJSON.size(), 11u);
  EXPECT_EQ(ZarnLiveActivityTile::decode(fullJSON), full);
}

TEST(ZarnLiveActivityTileTest, DecodingTakesValuesAsTheyStand) {
  auto json = makeTile(0.5).encode();
  // Unlike the constructor, decoding does not clamp: the integer 5 is read as 5.0. An empty symbol
  // likewise stays empty and gets no default.
  json["progress"] = 5;
  json["symbolName"] = "";
  json["extra"] = "ignored";
  auto tile = ZarnLiveActivityTile::decode(json);
  EXPECT_EQ(tile.progress, 5.0);
  EXPECT_EQ(tile.symbolName, "");
  EXPECT_FALSE(tile.secondaryMetric);
}

TEST(ZarnLiveActivityTileTest, DecodingRefusesWhatNamesNoCaseOrMissesARequiredKey) {
  auto good = makeTile(0.5).encode();
  // Edits a fresh copy of the good tile, so each row fails for its own change alone.
  auto broken = [&](const std::function<void(Json&)>& edit) {
    Json json = good;
    edit(json);
    return json;
  };
  // Names must match exactly, including case. The sender 4294967296 is 2 to the power 32 and would
  // wrap to 0 in 32 bits, so it has to be refused, not narrowed. Timestamps need the T and the Z
  // and may not carry fractions of a second.
  const Json bad[] = {
      broken([](Json& j) { j["tone"] = "Active"; }),
      broken([](Json& j) { j["tone"] = "calm"; }),
      broken([](Json& j) { j["app"] = "zarntorrent"; }),
      broken([](Json& j) { j.erase("symbolName"); }),
      broken([](Json& j) { j.erase("priority"); }),
      broken([](Json& j) { j["senderPID"] = 4294967296; }),
      broken([](Json& j) { j["priority"] = 1.5; }),
      broken([](Json& j) { j["timestamp"] = "2026-01-02 03:04:05"; }),
      broken([](Json& j) { j["timestamp"] = "2026-01-02T03:04:05.250Z"; }),
      broken([](Json& j) { j["progress"] = "half"; }),
      Json::array(),
  };
  for (auto& json : bad) EXPECT_THROW(ZarnLiveActivityTile::decode(json), JSONDecodeError) << json.dump();
}

TEST(ZarnLiveActivityTileTest, EqualityCoversEveryFieldWhileIdIsTheApp) {
  auto a = makeTile(0.5);
  auto b = a;
  EXPECT_EQ(a, b);
  b.timestamp += std::chrono::seconds(1);
  EXPECT_NE(a, b);
  // The id ignores the timestamp, so a later tile from the same app has the same identity.
  EXPECT_EQ(a.id(), b.id());
  EXPECT_EQ(a.id(), "ZarnTorrent");
  EXPECT_EQ(ZarnLiveActivityTile::toneFromRawValue("danger"), Tone::danger);
  EXPECT_FALSE(ZarnLiveActivityTile::toneFromRawValue("Danger"));
}

TEST(ZarnLiveActivityTileTest, FreshnessCountsDistanceBothWaysAndNeedsALivingSender) {
  auto now = at("2026-01-02T03:04:05Z");
  auto tile = makeTile(0.5);
  // This very process is certainly alive, which leaves the time distance to decide the checks that
  // follow.
  tile.senderPID = ::getpid();
  tile.timestamp = now + std::chrono::seconds(10);
  // A timestamp 10 seconds ahead is as far off as one 10 seconds behind. The limit is inclusive,
  // so 10 passes while 5 and 9.5 do not.
  EXPECT_FALSE(tile.isFresh(now, 5));
  EXPECT_TRUE(tile.isFresh(now, 10));
  tile.timestamp = now - std::chrono::seconds(10);
  EXPECT_TRUE(tile.isFresh(now, 10));
  EXPECT_FALSE(tile.isFresh(now, 9.5));
  // No distance is within a NaN limit, so the tile counts as stale.
  EXPECT_FALSE(tile.isFresh(now, std::nan("")));
  // To kill, 0 means the caller's process group and -1 every process it may signal, so neither
  // number can stand for one living sender.
  for (std::int32_t pid : {0, -1}) {
    tile.senderPID = pid;
    EXPECT_FALSE(tile.isFresh(now, 60)) << pid;
  }
}

}  // namespace
}  // namespace zarn
