/*
 * Pins the exact values and rules of the design layer: palette names, colours and their JSON form,
 * glass tokens, line-wrapping layout, app identity lookup and brand mark geometry. Expected values
 * are written out as literals or worked sums, so a change to a shared constant shows up here.
 * Palettes and identities are walked through their allCases lists, while layout and name lookup
 * run from tables whose rows carry their own input and result. Layout is covered twice, once for
 * measuring and once for placing, because the two treat an overfull line differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "ZarnKit/Design/ZarnAppIdentity.h"
#include "ZarnKit/Design/ZarnBrandMarkGeometry.h"
#include "ZarnKit/Design/ZarnFlowLayout.h"
#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKit/Design/ZarnProductPalette.h"
#include "ZarnKit/Foundation/JSON.h"

namespace zarn {
namespace {

TEST(ZarnProductPalette, RawValuesAreTheExactCaseNames) {
  EXPECT_EQ(ZarnProductPalette::fromRawValue("deepEmerald"), ZarnProductPalette::deepEmerald);
  EXPECT_EQ(ZarnProductPalette::fromRawValue("deepemerald"), std::nullopt);
  EXPECT_EQ(ZarnProductPalette::fromRawValue("DeepEmerald"), std::nullopt);
  std::vector<std::string> names;
  for (auto p : ZarnProductPalette::allCases()) names.emplace_back(p.rawValue());
  // Compared as an ordered list, so moving a palette in the declaration fails here just as
  // renaming one does.
  EXPECT_EQ(names, (std::vector<std::string>{"deepViolet", "deepCrimson", "deepAmber", "deepEmerald", "deepCobalt",
                                             "deepIndigo", "deepAbyss", "deepCoral", "deepCyan"}));
}

// JSON carries the bare case name. An unknown name and a value of the wrong type both end in
// JSONDecodeError; neither falls back to a default palette.
TEST(ZarnProductPalette, EncodesAsItsNameAndRefusesOtherStrings) {
  EXPECT_EQ(Json(ZarnProductPalette(ZarnProductPalette::deepCoral)).dump(), "\"deepCoral\"");
  EXPECT_EQ(Json("deepCyan").get<ZarnProductPalette>(), ZarnProductPalette::deepCyan);
  EXPECT_THROW(Json("deepTeal").get<ZarnProductPalette>(), JSONDecodeError);
  EXPECT_THROW(Json(3).get<ZarnProductPalette>(), JSONDecodeError);
}

TEST(ZarnProductPalette, RGBStopsAreTheGroundStopsRoundedToThreeDecimals) {
  for (auto palette : ZarnProductPalette::allCases()) {
    auto stops = palette.groundStops();
    auto rgb = palette.rgbStops();
    const ZarnColor colours[] = {stops.topLeft, stops.middle, stops.bottomRight};
    for (int i = 0; i < 3; ++i) {
      // Rounds to the nearest thousandth: 0.0824 becomes 82.4, then 82, then 0.082. The same
      // formula is applied to the full-precision stop, so the two palette accessors cannot drift
      // apart.
      auto round3 = [](double v) { return std::round(v * 1000) / 1000; };
      EXPECT_DOUBLE_EQ(rgb[i].r, round3(colours[i].red)) << palette.rawValue() << i;
      EXPECT_DOUBLE_EQ(rgb[i].g, round3(colours[i].green)) << palette.rawValue() << i;
      EXPECT_DOUBLE_EQ(rgb[i].b, round3(colours[i].blue)) << palette.rawValue() << i;
      EXPECT_EQ(colours[i].opacity, 1);
    }
  }
  EXPECT_EQ(ZarnProductPalette(ZarnProductPalette::deepEmerald).groundStops().topLeft, ZarnColor::rgb(21, 98, 86));
  EXPECT_EQ(ZarnProductPalette(ZarnProductPalette::deepAmber).groundStops().bottomRight, ZarnColor::rgb(36, 19, 12));
}

TEST(ZarnColor, HexIgnoresTheTopByte) {
  EXPECT_EQ(ZarnColor::hex(0x47E6C1, 1), ZarnProductPalette(ZarnProductPalette::deepEmerald).accentColor());
  // The opacity comes from the second argument alone. An 0xFF in the top byte changes nothing, so
  // a value written with a leading alpha byte gives the same colour as one without.
  EXPECT_EQ(ZarnColor::hex(0xFF47E6C1, 0.5), ZarnColor::hex(0x0047E6C1, 0.5));
  EXPECT_EQ(ZarnColor::hex(0x47E6C1, 0.5).opacity, 0.5);
  // The middle byte is 0xE6, which is 230, and channels are stored as fractions of 255.
  EXPECT_DOUBLE_EQ(ZarnColor::hex(0x47E6C1).green, 230 / 255.0);
}

TEST(ZarnGlassTokens, SharedValuesBuiltOnce) {
  EXPECT_EQ(ZarnGlassTokens::accentViolet(), ZarnProductPalette(ZarnProductPalette::deepViolet).accentColor());
  EXPECT_EQ(ZarnGlassTokens::accentCyan(), ZarnProductPalette(ZarnProductPalette::deepCyan).accentColor());
  EXPECT_EQ(ZarnGlassTokens::surface1(), ZarnColor::white(0.06));
  EXPECT_EQ(ZarnGlassTokens::borderStrong(), ZarnColor::white(0.28));
  EXPECT_EQ(ZarnGlassTokens::warning(), ZarnColor::rgb(255, 184, 77));
  // First reads from many threads at once all see the one value.
  std::vector<const ZarnColor*> seen(8);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop variable moves on while the threads run. Each
  // thread writes its own slot of a vector that was sized beforehand, so the writes need no lock.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &ZarnGlassTokens::danger(); });
  for (auto& t : threads) t.join();
  // Addresses are compared, not colours: a set of size 1 means that all eight threads got a
  // reference to the same object. The joins above must come first, or slots could still be
  // unwritten.
  EXPECT_EQ(std::set<const ZarnColor*>(seen.begin(), seen.end()).size(), 1u);
}

TEST(ZarnFlowLayout, Measuring) {
  ZarnFlowLayout flow{10, 4};
  const std::vector<ZarnSize> three{{50, 20}, {60, 30}, {40, 10}};
  // A line costs its item widths plus 10 between neighbours, and is as tall as its tallest item;
  // lines are 4 apart. At width 120 the first two items take 50 + 10 + 60 = 120 and fit, the third
  // would need 170 and wraps, giving a height of 30 + 4 + 10 = 44. A finite width is reported back
  // unchanged, even when an item is wider.
  struct Case {
    const char* what;
    std::optional<double> width;
    std::vector<ZarnSize> items;
    ZarnSize expected;
  } cases[] = {
      {"one line claims the proposed width", 500, three, {500, 30}},
      {"open width reports the widest line", std::nullopt, three, {50 + 60 + 40 + 2 * 10, 30}},
      {"zero width puts each item on its own line", 0, three, {0, 20 + 30 + 10 + 2 * 4}},
      {"wraps when the next would overflow", 120, three, {120, 30 + 4 + 10}},
      {"exact fit stays on the line", 170, three, {170, 30}},
      {"half a point over wraps when measuring", 169.5, three, {169.5, 30 + 4 + 10}},
      {"no items, finite", 300, {}, {300, 0}},
      {"no items, open", std::nullopt, {}, {0, 0}},
      {"an item wider than the width stays on its line", 30, {{80, 10}}, {30, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(flow.sizeThatFits(c.width, c.items), c.expected) << c.what;
}

TEST(ZarnFlowLayout, PlacingToleratesHalfAPoint) {
  ZarnFlowLayout flow{10, 4};
  const std::vector<ZarnSize> three{{50, 20}, {60, 30}, {40, 10}};
  // Measured as wrapped at 169.5, yet placed on one line in bounds of that width.
  EXPECT_EQ(flow.place({5, 7, 169.5, 100}, three), (std::vector<ZarnPoint>{{5, 7}, {65, 7}, {135, 7}}));
  // The wrapped item starts below the tallest item of the first line: 30 + 4 = 34, not 20 + 4.
  EXPECT_EQ(flow.place({0, 0, 120, 100}, three), (std::vector<ZarnPoint>{{0, 0}, {60, 0}, {0, 34}}));
  EXPECT_EQ(flow.place({0, 0, 0, 100}, three), (std::vector<ZarnPoint>{{0, 0}, {0, 24}, {0, 58}}));
  EXPECT_TRUE(flow.place({0, 0, 100, 100}, {}).empty());
}

TEST(ZarnAppIdentity, RawValuesAreLowerCasedCaseNames) {
  EXPECT_EQ(ZarnAppIdentity::allCases().size(), 82u);
  std::set<std::string> seen;
  for (auto identity : ZarnAppIdentity::allCases()) {
    std::string raw(identity.rawValue());
    // The second member of the insert result is false for a duplicate, so two identities sharing a
    // raw value are reported by name.
    EXPECT_TRUE(seen.insert(raw).second) << raw;
    EXPECT_EQ(ZarnAppIdentity::fromRawValue(raw), identity);
  }
  EXPECT_EQ(ZarnAppIdentity(ZarnAppIdentity::zarnTorrent).rawValue(), "zarntorrent");
  EXPECT_EQ(ZarnAppIdentity(ZarnAppIdentity::zarnTorrent).id(), "zarntorrent");
  EXPECT_EQ(ZarnAppIdentity::fromRawValue("ZarnTorrent"), std::nullopt);
  EXPECT_EQ(ZarnAppIdentity::browser(), ZarnAppIdentity::zarnAgentBrowser);
}

TEST(ZarnAppIdentity, ResolvesLooseNames) {
  using I = ZarnAppIdentity;
  // A name is cut at its dots, the last piece that isn't empty is kept, and letter case, spaces,
  // hyphens and underscores stop mattering. Names with nothing left after that give no identity.
  struct Case {
    std::string name;
    std::optional<ZarnAppIdentity> expected;
  } cases[] = {
      {"com.halvorn.zarntorrent", I::zarnTorrent},
      {"ZarnTorrent", I::zarnTorrent},
      {"Zarn Torrent", I::zarnTorrent},
      {"Zarn-Torrent", I::zarnTorrent},
      {"zarn_torrent", I::zarnTorrent},
      {"ZarnTorrent.app", std::nullopt},  // only the last component counts
      {"com.halvorn.zarntorrent.", I::zarnTorrent},  // empty pieces are dropped
      {"", std::nullopt},
      {"...", std::nullopt},
      {"!?-_ ", std::nullopt},
      {"Agent Browser", I::zarnAgentBrowser},  // an alias
      {"com.halvorn.ZarnMemory", I::zarnRam},
      {"ZARNTORRENT", I::zarnTorrent},
      {"ZarnTorrent™", I::zarnTorrent},  // a symbol is dropped
      {"Zarn\u0130Torrent", std::nullopt},  // full lower-casing keeps the dot above: no match
  };
  for (const auto& c : cases) EXPECT_EQ(ZarnAppIdentity::resolve(c.name), c.expected) << c.name;
}

TEST(ZarnAppIdentity, CurrentTakesTheFirstNameThatResolves) {
  // The first entry ends in "tool" and matches nothing, so the search moves on; "Zarn Torrent"
  // then wins over the equally valid "zarnram" behind it. Absent entries are passed over in the
  // same way.
  EXPECT_EQ(ZarnAppIdentity::current({"org.example.tool", "Zarn Torrent", "zarnram", "x"}), ZarnAppIdentity::zarnTorrent);
  EXPECT_EQ(ZarnAppIdentity::current({std::nullopt, std::nullopt, "Tool", "zarnpulse"}), ZarnAppIdentity::zarnPulse);
  EXPECT_EQ(ZarnAppIdentity::current({std::nullopt, std::nullopt, std::nullopt, "ZarnKitTests"}), std::nullopt);
  EXPECT_EQ(ZarnAppIdentity::current(), std::nullopt);  // this test program names no suite app
}

TEST(ZarnBrandMarkGeometry, ScalesTheViewBoxIntoTheCanvas) {
  // A 64-unit box drawn on a 32-unit canvas halves each coordinate, so {32, 16} lands on {16, 8}.
  auto scaled = ZarnBrandMarkGeometry::scaled({{64, 64}, {0, 0}, {32, 16}}, 32, 32);
  EXPECT_EQ(scaled, (ZarnBrandMarkGeometry::Polygon{{32, 32}, {0, 0}, {16, 8}}));
  EXPECT_TRUE(ZarnBrandMarkGeometry::scaled({}, 32, 32).empty());
  ASSERT_EQ(ZarnBrandMarkGeometry::allPieces().size(), 3u);
  EXPECT_EQ(ZarnBrandMarkGeometry::allPieces()[0], ZarnBrandMarkGeometry::topRightPiece());
  for (const auto& piece : ZarnBrandMarkGeometry::allPieces()) {
    EXPECT_GE(piece.size(), 3u);
    for (auto [x, y] : piece) {
      // Points outside 0 to 64 would fall off the canvas once scaled.
      EXPECT_TRUE(x >= 0 && x <= 64 && y >= 0 && y <= 64);
    }
  }
}

}  // namespace
}  // namespace zarn
