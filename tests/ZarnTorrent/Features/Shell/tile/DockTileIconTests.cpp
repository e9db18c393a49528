// The launcher tile drawn into pixels: card, track, fill, knob, dots, badges and the
// completion card land where the geometry puts them, in the palette's colours.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "ZarnTorrent/Features/Shell/DockTileIcon.h"
#include "ZarnTorrent/Common/TorrentTransferPalette.h"

namespace zarn {
namespace {

TorrentDockProgressState plan(std::int64_t count, std::int64_t percent, TorrentCategory category) {
  TorrentDockProgressState state;
  state.isVisible = true;
  state.currentBar = DockTorrentBarItem("a", "A", category, TorrentStatus::downloading, percent, false, 10);
  state.totalRemainingCount = count;
  for (std::int64_t i = 0; i < count; ++i) state.slideCategories.push_back(category);
  state.badgeText = std::to_string(percent) + "%";
  if (count > 1) state.counterBadgeText = "1/" + std::to_string(count);
  return state;
}

// Pixel (x, y) of the canvas's bottom-up coordinates on the 128-pixel image.
QColor at(const QImage& image, double x, double y) {
  return image.pixelColor(static_cast<int>(x), static_cast<int>(DockTileIcon::tileSize - y));
}

bool near(const QColor& a, const ZarnColor& b, int tolerance = 40) {
  return std::abs(a.red() - static_cast<int>(b.red * 255)) <= tolerance &&
         std::abs(a.green() - static_cast<int>(b.green * 255)) <= tolerance &&
         std::abs(a.blue() - static_cast<int>(b.blue * 255)) <= tolerance;
}

TEST(DockTileIcon, ProgressCardFillsItsShareOfTheTrackInTheCategoryColours) {
  const QImage base = DockTileIcon::baseIcon();
  const auto stops = TorrentTransferPalette::stops(TorrentCategory::linuxISO, TorrentStatus::downloading);
  const QImage tile = DockTileIcon::render({plan(1, 50, TorrentCategory::linuxISO), std::nullopt, 0}, base);
  ASSERT_EQ(tile.size(), QSize(128, 128));
  // u = 0.5: the track runs from x 14 to 114 at y 12 … 25; half of it is filled.
  const double trackMid = 12 + 13 / 2.0;
  EXPECT_TRUE(near(at(tile, 20, trackMid), stops.startNS)) << at(tile, 20, trackMid).name().toStdString();
  // Past the fill and the knob: the translucent track over the dark card.
  const QColor empty = at(tile, 100, trackMid);
  EXPECT_FALSE(near(empty, stops.startNS));
  EXPECT_FALSE(near(empty, stops.endNS));
  // The card's dark ground between its edge and the track.
  EXPECT_LT(at(tile, 9, 9).lightness(), 60);
  // The right badge in the top-right corner in the transfer's colour: its right end,
  // 4 pixels in at half its height (right edge 123, from y 100 to 123).
  EXPECT_TRUE(near(at(tile, 119, 111.5), stops.startNS)) << at(tile, 119, 111.5).name().toStdString();
  // The base icon outside the card and badges is untouched.
  EXPECT_EQ(at(tile, 64, 80), at(base, 64, 80));
}

TEST(DockTileIcon, CompletionCardAndThePlainIcon) {
  const QImage base = DockTileIcon::baseIcon();
  const auto stops = TorrentTransferPalette::categoryStops(TorrentCategory::music);
  const QImage flash = DockTileIcon::render({TorrentDockProgressState::hidden, TorrentCategory::music, 0}, base);
  // The capsule inside the completion card starts in the category's colour.
  EXPECT_TRUE(near(at(flash, 16, 18.5), stops.startNS)) << at(flash, 16, 18.5).name().toStdString();
  // The check-mark badge is green.
  EXPECT_TRUE(near(at(flash, 119, 111.5), {0.10, 0.80, 0.48, 1})) << at(flash, 119, 111.5).name().toStdString();
  // Nothing to show: the plain icon.
  EXPECT_EQ(DockTileIcon::render({}, base), base.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

}  // namespace
}  // namespace zarn
