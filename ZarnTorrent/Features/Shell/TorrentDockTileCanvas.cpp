/*
 * Works out the tile's rectangles, colours and text positions as plain numbers, without drawing.
 * layout derives one scale unit from the width, then chooses the completion card, the progress
 * card or nothing, and adds corner badges on top. Text sizes come from the caller's measure
 * function, which has to match the font the painter uses or badge texts sit off centre. No state
 * is kept between calls: the pulse phase arrives with the image.
 */
#include "ZarnTorrent/Features/Shell/TorrentDockTileCanvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrent/Common/TorrentTransferPalette.h"

namespace zarn {
namespace {

using Drawing = TorrentDockTileDrawing;

ZarnColor withAlpha(ZarnColor color, double alpha) {
  color.opacity = alpha;
  return color;
}

// A capsule badge in a top corner, sized around its text.
Drawing::Badge cornerBadge(std::string text, ZarnColor fill, bool alignRight, double u, double w, double h,
                           const TorrentDockTileCanvas::MeasureText& measure) {
  Drawing::Badge badge;
  // Counted in characters, not bytes: "✓" is one.
  const std::size_t characters = codePointCount(text);
  // The larger size is for short texts on the right: "42%" has three characters and gets 27u,
  // "100%" has four and gets 22u.
  badge.fontSize = alignRight ? (characters <= 3 ? 27 * u : 22 * u) : 22 * u;
  const auto size = measure(text, badge.fontSize);
  // The text has 12u of room on each side, with a minimum width. On a 256-wide tile a right badge
  // with text 40 wide is 64 wide, while text 20 wide would need 44 and gets 56.
  badge.rect.width = std::max((alignRight ? 56 : 52) * u, 24 * u + size.width);
  badge.rect.height = (alignRight ? 46 : 40) * u;
  badge.rect.x = alignRight ? w - badge.rect.width - 10 * u : 10 * u;
  badge.rect.y = h - badge.rect.height - 10 * u;
  badge.alignRight = alignRight;
  badge.fill = fill;
  badge.stroke = ZarnColor::white(0.34);
  // Line widths do not fall below 1, so outlines stay visible on small tiles: at width 64, 2.2u
  // would be 0.55.
  badge.lineWidth = std::max(2.2 * u, 1.0);
  badge.shadow = {ZarnColor::black(0.45), -2 * u, 4 * u};
  badge.textX = badge.rect.midX() - size.width / 2;
  badge.textY = badge.rect.midY() - size.height / 2 + 0.5 * u;
  // Moved last, because the counting and measuring above read the text.
  badge.text = std::move(text);
  return badge;
}

Drawing::ProgressCard progressCard(const TorrentDockProgressState& state, const DockTorrentBarItem& bar,
                                   double pulsePhase, double u, double w) {
  Drawing::ProgressCard c;
  const bool multi = state.totalRemainingCount > 1;
  const double b = (multi ? 22 : 26) * u;
  // From the bottom, several transfers need 7u, a dot row of 8u, a 9u gap, a 22u bar and 10u, 56u
  // in all. A single one has no dots and a thicker bar: 10u + 26u + 10u = 46u.
  const double cardHeight = (multi ? 7 : 10) * u + (multi ? 8 * u + 9 * u : 0) + b + 10 * u;
  c.card = {14 * u, 14 * u, w - 28 * u, cardHeight};
  c.cardRadius = std::max(10 * u, std::min(0.36 * cardHeight, 18 * u));
  c.cardFill = {0.03, 0.08, 0.11, 0.92};
  c.cardStroke = ZarnColor::white(0.25);
  c.cardLineWidth = std::max(2 * u, 1.0);
  c.cardShadow = {ZarnColor::black(0.6), -2 * u, 6 * u};

  const auto stops = TorrentTransferPalette::stops(bar.category, bar.status);
  c.barHeight = b;
  c.track = {c.card.x + 14 * u, c.card.maxY() - 10 * u - b, c.card.width - 28 * u, b};
  c.trackFill = ZarnColor::white(0.15);
  c.fillFraction = TorrentDockTileCanvas::fillFraction(bar, pulsePhase);
  c.fill = c.track;
  // The fill is never narrower than the bar is high, so its rounded ends keep their shape. On a
  // 256-wide tile the track is 200 wide; 5 % would be 10 and is raised to 26 for a single
  // transfer.
  c.fill.width = std::min(std::max(c.fillFraction * c.track.width, b), c.track.width);
  c.fillStart = stops.startNS;
  c.fillEnd = stops.endNS;

  c.knobDiameter = 5 * u + b;
  const double k = c.knobDiameter;
  // The knob sits just inside the fill's right end but stays near the track. For a single transfer
  // at width 256 and 100 %, 194.15 from the track's start is pulled back to 186.98.
  c.knobCentreX = std::min(std::max(c.track.x + 0.42 * k, c.fill.maxX() - 0.225 * b), c.track.maxX() - 0.42 * k);
  c.knobCentreY = c.track.midY();
  c.knobStroke = stops.startNS;
  c.knobLineWidth = std::max(2.8 * u, 1.0);

  if (state.totalRemainingCount >= 2 && !state.slideCategories.empty()) {
    const auto n = static_cast<std::int64_t>(state.slideCategories.size());
    // A negative index still wraps onto a dot.
    const std::int64_t active = std::min(((state.slideIndex % n) + n) % n, n - 1);
    const double dot = 8 * u, activeDot = 2.4 * 8 * u, gap = 7 * u;
    // Centres the whole row: three dots take two gaps of 7u, one active dot of 19.2u and two of
    // 8u, 49.2u together, so the row starts 24.6u left of the middle.
    double x = c.card.midX() - (gap * static_cast<double>(n - 1) + activeDot + dot * static_cast<double>(n - 1)) / 2;
    for (std::int64_t i = 0; i < n; ++i) {
      const bool isActive = i == active;
      const double width = isActive ? activeDot : dot;
      const auto start = TorrentTransferPalette::categoryStops(state.slideCategories[static_cast<std::size_t>(i)]).startNS;
      c.dots.push_back({{x, c.card.y + 7 * u, width, dot}, isActive ? start : withAlpha(start, 0.38), isActive});
      x += width + gap;
    }
  }
  return c;
}

}  // namespace

double TorrentDockTileCanvas::fillFraction(const DockTorrentBarItem& bar, double pulsePhase) {
  // Phases 0 and 1 both give 0.24 and 0.5 gives 0.80, so the wrap of the phase causes no jump.
  if (bar.isIndeterminate) return std::abs(std::sin(pulsePhase * std::numbers::pi)) * 0.56 + 0.24;
  const double floor = bar.quantizedPercent > 0 ? 0.08 : 0.05;
  return std::min(std::max(floor, static_cast<double>(bar.quantizedPercent) / 100), 1.0);
}

TorrentDockTileDrawing TorrentDockTileCanvas::layout(const TorrentDockTileImage& image, double width, double height,
                                                     const MeasureText& measure) {
  Drawing drawing;
  const double u = width / 256;
  drawing.unit = u;
  // Written as a negation so that a NaN size is turned away too.
  if (!(width > 16 && height > 16)) return drawing;

  // Tested before the plan's visibility, because the controller sends a flash with a hidden state.
  if (image.completionFlashCategory) {
    Drawing::CompletionCard c;
    c.card = {16 * u, 16 * u, width - 32 * u, 42 * u};
    c.cardRadius = 15 * u;
    c.cardFill = {0.04, 0.14, 0.10, 0.92};
    c.cardStroke = ZarnColor::white(0.24);
    c.cardLineWidth = std::max(2 * u, 1.0);
    c.capsule = {c.card.x + 10 * u, c.card.y + 9 * u, c.card.width - 20 * u, c.card.height - 18 * u};
    const auto stops = TorrentTransferPalette::categoryStops(*image.completionFlashCategory);
    c.capsuleStart = stops.startNS;
    c.capsuleEnd = stops.endNS;
    drawing.completion = c;
    drawing.badges.push_back(cornerBadge("\u2713", {0.10, 0.80, 0.48, 0.96}, true, u, width, height, measure));
    drawing.drawsOverlay = true;
    return drawing;
  }

  const auto& state = image.state;
  // A visible plan without a current bar also leaves the plain icon.
  if (!state.isVisible || !state.currentBar) return drawing;
  const auto& bar = *state.currentBar;
  drawing.progress = progressCard(state, bar, image.pulsePhase, u, width);
  const auto stops = TorrentTransferPalette::stops(bar.category, bar.status);
  // Empty texts are skipped, since the minimum width would otherwise draw a blank capsule.
  if (!state.badgeText.empty())
    drawing.badges.push_back(cornerBadge(state.badgeText, withAlpha(stops.startNS, 0.96), true, u, width, height, measure));
  if (state.counterBadgeText && !state.counterBadgeText->empty())
    drawing.badges.push_back(
        cornerBadge(*state.counterBadgeText, {0.06, 0.12, 0.16, 0.92}, false, u, width, height, measure));
  drawing.drawsOverlay = true;
  return drawing;
}

}  // namespace zarn
