// The launcher tile's palette and drawing geometry, measured in tile units.

#include <gtest/gtest.h>

#include <cmath>

#include "ZarnTorrent/Features/Shell/TorrentDockTileCanvas.h"
#include "ZarnTorrent/Common/TorrentTransferPalette.h"

namespace zarn {
namespace {

// Every character is 10 × 12 tile units at font size 27u; widths scale with the font.
TorrentDockTileCanvas::TextSize measureText(std::string_view text, double fontSize) {
  std::size_t characters = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++characters;
  // Both results are linear in the font size, so expected badge widths can be worked out by hand:
  // "100%" at font size 22 is 4 × 22 × 0.4 = 35.2 wide and 26.4 high.
  return {static_cast<double>(characters) * fontSize * 0.4, fontSize * 1.2};
}

// Fills in a progress state by hand, so a test can pair any count, slide and percentage without a
// real queue behind it. The slide index counts from zero while the counter text counts from one:
// count 3 with slide 1 gives "2/3".
TorrentDockProgressState visibleState(std::int64_t count, std::int64_t slide, std::int64_t percent,
                                      bool indeterminate = false) {
  TorrentDockProgressState state;
  state.isVisible = true;
  state.currentBar = DockTorrentBarItem("a", "Alpha", TorrentCategory::movies, indeterminate ? TorrentStatus::fetchingMetadata : TorrentStatus::downloading,
                                        percent, indeterminate, 1000);
  state.totalRemainingCount = count;
  state.slideIndex = slide;
  // The slide categories stop at six however large the count is, while the counter text keeps the
  // full number: nine transfers give six entries and a counter ending in "/9".
  for (std::int64_t i = 0; i < std::min<std::int64_t>(count, 6); ++i)
    state.slideCategories.push_back(i % 2 ? TorrentCategory::music : TorrentCategory::movies);
  state.badgeText = indeterminate ? "META" : std::to_string(percent) + "%";
  // A single transfer leaves the counter text unset, which is what the one-badge case below
  // depends on.
  if (count > 1) state.counterBadgeText = std::to_string(slide + 1) + "/" + std::to_string(count);
  return state;
}

// Lays the state out with no completion flash. The default size of 256 makes one tile unit equal
// one point, so expected numbers can be written without scaling.
TorrentDockTileDrawing draw(const TorrentDockProgressState& state, double pulse = 0, double size = 256) {
  return TorrentDockTileCanvas::layout({state, std::nullopt, pulse}, size, size, measureText);
}

TEST(TorrentTransferPalette, StatusGradientsAndDownloadsTakeTheirCategory) {
  struct Case {
    TorrentCategory category;
    TorrentStatus status;
    ZarnColor startUI;
    ZarnColor endUI;
    // Expected opacity of the start colour in the NS pair; the table has 0.85 for queued and
    // paused and 1 for the other statuses.
    double startAlphaNS;
  };
  const Case cases[] = {
      {TorrentCategory::games, TorrentStatus::queued, ZarnColor::rgb(127, 158, 184), ZarnColor::rgb(168, 194, 219), 0.85},
      {TorrentCategory::games, TorrentStatus::checking, ZarnColor::rgb(169, 139, 255), ZarnColor::rgb(210, 191, 255), 1},
      {TorrentCategory::games, TorrentStatus::fetchingMetadata, ZarnColor::rgb(250, 163, 31), ZarnColor::rgb(255, 214, 82), 1},
      {TorrentCategory::games, TorrentStatus::downloading, ZarnColor::rgb(255, 77, 112), ZarnColor::rgb(255, 138, 107), 1},
      {TorrentCategory::linuxISO, TorrentStatus::downloading, ZarnColor::rgb(250, 158, 26), ZarnColor::rgb(255, 209, 66), 1},
      {TorrentCategory::music, TorrentStatus::seeding, ZarnColor::rgb(56, 184, 255), ZarnColor::rgb(107, 224, 255), 1},
      {TorrentCategory::music, TorrentStatus::paused, ZarnColor::rgb(140, 153, 168), ZarnColor::rgb(184, 194, 209), 0.85},
      {TorrentCategory::music, TorrentStatus::completed, ZarnColor::rgb(26, 204, 133), ZarnColor::rgb(82, 245, 179), 1},
      {TorrentCategory::music, TorrentStatus::error, ZarnColor::rgb(245, 71, 92), ZarnColor::rgb(255, 122, 117), 1},
  };
  for (const auto& c : cases) {
    // Only the downloading rows vary with the category: games and linuxISO expect different
    // gradients for that same status. The remaining rows pin one gradient per status.
    const auto stops = TorrentTransferPalette::stops(c.category, c.status);
    EXPECT_EQ(stops.startUI, c.startUI) << static_cast<int>(c.status);
    EXPECT_EQ(stops.endUI, c.endUI) << static_cast<int>(c.status);
    EXPECT_EQ(stops.startNS.opacity, c.startAlphaNS) << static_cast<int>(c.status);
  }
  // The view colours are opaque for every category and status.
  for (auto category : allTorrentCategories)
    for (auto status : allTorrentStatuses) {
      // Translucency belongs to the NS colours alone: a queued transfer has startNS at 0.85 but
      // startUI at 1, so the two pairs can't be swapped for each other.
      EXPECT_EQ(TorrentTransferPalette::stops(category, status).startUI.opacity, 1);
      EXPECT_EQ(TorrentTransferPalette::stops(category, status).endUI.opacity, 1);
    }
  EXPECT_EQ(TorrentTransferPalette::categoryStops(TorrentCategory::documents).startNS, (ZarnColor{0.34, 0.52, 1.00, 1}));
}

TEST(TorrentDockTileCanvas, SingleAndSeveralTransfersDrawTheirCards) {
  // u = 1 on a 256-point tile.
  struct Case {
    std::int64_t count;
    double cardHeight;
    double barHeight;
    std::size_t dots;
    bool counterBadge;
  };
  // One transfer gets a lower card with a thicker bar. Several transfers get 10 more units of card
  // height and a bar 4 units thinner, and nine transfers still draw six dots.
  for (const Case c : {Case{1, 46, 26, 0, false}, Case{3, 56, 22, 3, true}, Case{9, 56, 22, 6, true}}) {
    const auto drawing = draw(visibleState(c.count, 0, 42));
    ASSERT_TRUE(drawing.progress) << c.count;
    const auto& card = *drawing.progress;
    // The card is inset 14 units on both sides, which leaves 256 − 28 = 228 for its width.
    EXPECT_EQ(card.card, (ZarnRect{14, 14, 228, c.cardHeight})) << c.count;
    // The radius is 0.36 of the card height, held between 10 and 18: a height of 46 gives 16.56,
    // while 56 would give 20.16 and is cut to 18.
    EXPECT_EQ(card.cardRadius, std::max(10.0, std::min(0.36 * c.cardHeight, 18.0)));
    EXPECT_EQ(card.barHeight, c.barHeight);
    // The track hangs 10 units below the card's upper edge, as y grows upwards. For one transfer
    // it starts at 14 + 46 − 10 − 26 = 24, for several at 14 + 56 − 10 − 22 = 38.
    EXPECT_EQ(card.track, (ZarnRect{28, 14 + c.cardHeight - 10 - c.barHeight, 200, c.barHeight})) << c.count;
    EXPECT_EQ(card.dots.size(), c.dots) << c.count;
    ASSERT_FALSE(drawing.badges.empty());
    // The right-aligned badge comes first in the list and the counter second; the badge test
    // further down indexes them in that order.
    EXPECT_TRUE(drawing.badges.front().alignRight);
    EXPECT_EQ(drawing.badges.size() == 2, c.counterBadge) << c.count;
  }
}

TEST(TorrentDockTileCanvas, DotsCentreOnTheCardWithTheActiveOneWide) {
  // The middle slide is active, so the wide dot has a narrow neighbour on either side and both
  // gaps can be measured.
  const auto three = draw(visibleState(3, 1, 42));
  const auto& dots = three.progress->dots;
  ASSERT_EQ(dots.size(), 3u);
  EXPECT_EQ(dots[0].rect.width, 8);
  EXPECT_DOUBLE_EQ(dots[1].rect.width, 19.2);
  EXPECT_TRUE(dots[1].active);
  // The row is 14 + 19.2 + 16 = 49.2 wide and centred on x = 128, so it starts at 103.4. The wide
  // dot then runs from 118.4 to 137.6 and the last one ends at 152.6.
  EXPECT_DOUBLE_EQ(dots[0].rect.x, 128 - (7 * 2 + 19.2 + 8 * 2) / 2);
  EXPECT_DOUBLE_EQ(dots[1].rect.x, dots[0].rect.maxX() + 7);
  EXPECT_DOUBLE_EQ(dots[2].rect.maxX() - dots[0].rect.x, 7 * 2 + 19.2 + 8 * 2);
  EXPECT_EQ(dots[0].rect.y, 14 + 7);
  EXPECT_EQ(dots[0].fill.opacity, 0.38);
  EXPECT_EQ(dots[1].fill.opacity, 1);

  // More than six transfers: six dots, the active one the slide index modulo six.
  const auto many = draw(visibleState(9, 7, 42));
  ASSERT_EQ(many.progress->dots.size(), 6u);
  // Slide 7 wraps to 7 mod 6 = 1, so the second dot is the lit one and the other five must not be.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(many.progress->dots[i].active, i == 1) << i;
}

TEST(TorrentDockTileCanvas, FillFractionHasVisibleMinimumsAndPulses) {
  struct Case {
    std::int64_t percent;
    double fraction;
  };
  // Zero percent still shows 5 %, and 1 to 8 percent are raised to 8 %. From 9 on, the fraction is
  // the percentage itself, so the 8 and 9 rows sit on either side of the switch.
  for (const Case c : {Case{0, 0.05}, Case{1, 0.08}, Case{8, 0.08}, Case{9, 0.09}, Case{50, 0.5}, Case{100, 1.0}}) {
    DockTorrentBarItem bar("a", "A", TorrentCategory::general, TorrentStatus::downloading, c.percent, false, 0);
    EXPECT_DOUBLE_EQ(TorrentDockTileCanvas::fillFraction(bar, 0), c.fraction) << c.percent;
  }
  // A fill never gets narrower than the bar is high, nor wider than its track.
  const auto zero = draw(visibleState(1, 0, 0));
  // The 5 % minimum would be 0.05 × 200 = 10 units, less than the bar's height of 26, so the
  // height decides the width.
  EXPECT_EQ(zero.progress->fill.width, 26);
  const auto full = draw(visibleState(1, 0, 100));
  EXPECT_EQ(full.progress->fill.width, full.progress->track.width);
  const auto half = draw(visibleState(1, 0, 50));
  EXPECT_EQ(half.progress->fill.width, 100);

  // Indeterminate: between 24 % and 80 % of the track, the phase advancing by 0.16.
  DockTorrentBarItem meta("a", "A", TorrentCategory::general, TorrentStatus::fetchingMetadata, 0, true, 0);
  EXPECT_DOUBLE_EQ(TorrentDockTileCanvas::fillFraction(meta, 0), 0.24);
  EXPECT_DOUBLE_EQ(TorrentDockTileCanvas::fillFraction(meta, 0.5), 0.80);
  double phase = 0, low = 1, high = 0;
  // Steps of 0.16 visit the 25 multiples of 0.04 before repeating, so fifty steps go through the
  // cycle twice. The extremes start reversed, at 1 and 0, so that the first sample replaces both.
  for (int i = 0; i < 50; ++i) {
    phase = std::fmod(phase + 0.16, 1.0);
    const double f = TorrentDockTileCanvas::fillFraction(meta, phase);
    low = std::min(low, f);
    high = std::max(high, f);
  }
  EXPECT_GE(low, 0.24);
  EXPECT_LE(high, 0.80);
  // The full swing is 0.80 − 0.24 = 0.56. Asking for more than 0.4 catches a pulse that stays
  // within the limits but barely moves.
  EXPECT_GT(high - low, 0.4);
  EXPECT_DOUBLE_EQ(draw(visibleState(1, 0, 0, true), 0.5).progress->fill.width, 160);
}

TEST(TorrentDockTileCanvas, KnobStaysOnTheTrack) {
  // Here b is the bar height for a single transfer and k the knob's diameter, 5 units more than
  // the bar: 31.
  const double b = 26, k = 5 + b;
  struct Case {
    std::int64_t percent;
    double centre;
  };
  // Track from 28 to 228; an empty bar still fills b.
  for (const Case c : {Case{0, 28 + b - 0.225 * b}, Case{50, 128 - 0.225 * b}, Case{100, 228 - 0.42 * k}}) {
    const auto drawing = draw(visibleState(1, 0, c.percent));
    EXPECT_DOUBLE_EQ(drawing.progress->knobCentreX, c.centre) << c.percent;
    EXPECT_EQ(drawing.progress->knobDiameter, k);
    EXPECT_DOUBLE_EQ(drawing.progress->knobCentreY, drawing.progress->track.midY());
    EXPECT_EQ(drawing.progress->knobLineWidth, 2.8);
  }
}

TEST(TorrentDockTileCanvas, BadgeFontsSizesAndCorners) {
  struct Case {
    std::string badge;
    double fontSize;
  };
  // Badge texts of up to three characters use size 27 and those of four use 22, so "100%" and
  // "META" shrink alike.
  for (const Case& c : {Case{"7%", 27}, Case{"42%", 27}, Case{"100%", 22}, Case{"META", 22}}) {
    auto state = visibleState(2, 0, 42);
    // Replacing the text after building the state tests the badge alone; the transfer stays at 42
    // percent.
    state.badgeText = c.badge;
    const auto drawing = draw(state);
    ASSERT_EQ(drawing.badges.size(), 2u);
    const auto& right = drawing.badges[0];
    EXPECT_EQ(right.fontSize, c.fontSize) << c.badge;
    const double textWidth = measureText(c.badge, c.fontSize).width;
    // Padding adds 24 units, with a floor of 56. "7%" would need 45.6 and gets 56, "42%" needs
    // 56.4 and just exceeds the floor, and "100%" needs 59.2.
    EXPECT_DOUBLE_EQ(right.rect.width, std::max(56.0, 24 + textWidth)) << c.badge;
    EXPECT_EQ(right.rect.height, 46);
    EXPECT_DOUBLE_EQ(right.rect.maxX(), 256 - 10);
    EXPECT_DOUBLE_EQ(right.rect.maxY(), 256 - 10);
    EXPECT_DOUBLE_EQ(right.textX, right.rect.midX() - textWidth / 2);
    EXPECT_DOUBLE_EQ(right.textY, right.rect.midY() - measureText(c.badge, c.fontSize).height / 2 + 0.5);
    EXPECT_EQ(right.fill.opacity, 0.96);

    const auto& left = drawing.badges[1];
    EXPECT_EQ(left.text, "1/2");
    EXPECT_FALSE(left.alignRight);
    EXPECT_EQ(left.fontSize, 22);
    EXPECT_EQ(left.rect.x, 10);
    EXPECT_EQ(left.rect.height, 40);
    // The counter has its own floor: three characters at size 22 need 24 + 26.4 = 50.4, so the
    // width is 52.
    EXPECT_DOUBLE_EQ(left.rect.width, std::max(52.0, 24 + measureText("1/2", 22).width));
  }
}

TEST(TorrentDockTileCanvas, CompletionFlashAndSmallOrHiddenTiles) {
  TorrentDockTileImage flash{TorrentDockProgressState::hidden, TorrentCategory::music, 0};
  // A 128-point tile: u = 0.5.
  const auto drawing = TorrentDockTileCanvas::layout(flash, 128, 128, measureText);
  ASSERT_TRUE(drawing.completion);
  EXPECT_FALSE(drawing.progress);
  EXPECT_EQ(drawing.completion->card, (ZarnRect{8, 8, 112, 21}));
  EXPECT_EQ(drawing.completion->cardRadius, 7.5);
  EXPECT_EQ(drawing.completion->cardLineWidth, 1);  // max(2u, 1)
  // Card and capsule share one centre: 8 + 112 / 2 = 13 + 102 / 2 = 64 across, and 8 + 21 / 2 =
  // 12.5 + 12 / 2 = 18.5 up.
  EXPECT_EQ(drawing.completion->capsule, (ZarnRect{13, 12.5, 102, 12}));
  EXPECT_EQ(drawing.completion->capsuleStart, TorrentTransferPalette::categoryStops(TorrentCategory::music).startNS);
  ASSERT_EQ(drawing.badges.size(), 1u);
  EXPECT_EQ(drawing.badges[0].text, "\u2713");
  EXPECT_EQ(drawing.badges[0].fontSize, 27 * 0.5);
  EXPECT_EQ(drawing.badges[0].fill, (ZarnColor{0.10, 0.80, 0.48, 0.96}));

  // The flash wins over a visible plan; a tile of 16 points or less shows the icon only.
  EXPECT_TRUE(TorrentDockTileCanvas::layout({visibleState(1, 0, 5), TorrentCategory::games, 0}, 128, 128, measureText).completion);
  // The limit is inclusive: at exactly 16 points even a visible plan draws no overlay.
  EXPECT_FALSE(TorrentDockTileCanvas::layout({visibleState(1, 0, 5), std::nullopt, 0}, 16, 16, measureText).drawsOverlay);
  EXPECT_FALSE(draw(TorrentDockProgressState::hidden).drawsOverlay);
}

}  // namespace
}  // namespace zarn
