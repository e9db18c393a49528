/*
 * Picks the start and end colours of a transfer's gradient from its category and status. The
 * status decides first: a downloading torrent passes through to its category's colours, while each
 * other listed status has one fixed gradient whatever the category. Each result carries the same
 * two colours twice, as fractions for drawn tiles and as bytes for views, so a change to one pair
 * needs the same change in the other.
 */
#include "ZarnTorrent/Common/TorrentTransferPalette.h"

namespace zarn {
namespace {

using Stops = TorrentTransferPalette::GradientStops;

// Channels and alpha run from 0 to 1, where the view pair counts from 0 to 255: 0.82 here stands
// beside 209 there, since 0.82 × 255 = 209.1.
constexpr ZarnColor ns(double r, double g, double b, double alpha = 1) { return {r, g, b, alpha}; }

}  // namespace

Stops TorrentTransferPalette::categoryStops(TorrentCategory category) {
  switch (category) {
    case TorrentCategory::general:
      return {ns(0.10, 0.82, 0.62), ns(0.34, 0.96, 0.80), ZarnColor::rgb(26, 209, 158), ZarnColor::rgb(87, 245, 204)};
    case TorrentCategory::movies:
      return {ns(0.00, 0.78, 1.00), ns(0.18, 0.95, 0.90), ZarnColor::rgb(0, 199, 255), ZarnColor::rgb(46, 242, 230)};
    case TorrentCategory::music:
      return {ns(0.68, 0.36, 1.00), ns(0.92, 0.48, 0.98), ZarnColor::rgb(173, 92, 255), ZarnColor::rgb(235, 122, 250)};
    case TorrentCategory::software:
      return {ns(0.08, 0.80, 0.50), ns(0.30, 0.96, 0.68), ZarnColor::rgb(20, 204, 128), ZarnColor::rgb(77, 245, 173)};
    case TorrentCategory::linuxISO:
      return {ns(0.98, 0.62, 0.10), ns(1.00, 0.82, 0.26), ZarnColor::rgb(250, 158, 26), ZarnColor::rgb(255, 209, 66)};
    case TorrentCategory::documents:
      return {ns(0.34, 0.52, 1.00), ns(0.56, 0.74, 1.00), ZarnColor::rgb(87, 133, 255), ZarnColor::rgb(143, 189, 255)};
    case TorrentCategory::games:
      return {ns(1.00, 0.30, 0.44), ns(1.00, 0.54, 0.42), ZarnColor::rgb(255, 77, 112), ZarnColor::rgb(255, 138, 107)};
  }
  // Reached only by a value outside the enum. The call ends after one step because general has its
  // own case above.
  return categoryStops(TorrentCategory::general);
}

Stops TorrentTransferPalette::stops(TorrentCategory category, TorrentStatus status) {
  switch (status) {
    case TorrentStatus::queued:
      // The alpha of 0.85 and 0.90 dims a waiting torrent on the drawn tile only.
      return {ns(0.50, 0.62, 0.72, 0.85), ns(0.66, 0.76, 0.86, 0.90), ZarnColor::rgb(127, 158, 184),
              ZarnColor::rgb(168, 194, 219)};
    case TorrentStatus::checking:
      return {ns(0.66, 0.55, 1.00), ns(0.82, 0.72, 1.00), ZarnColor::rgb(169, 139, 255), ZarnColor::rgb(210, 191, 255)};
    case TorrentStatus::fetchingMetadata:
      return {ns(0.98, 0.64, 0.12), ns(1.00, 0.84, 0.32), ZarnColor::rgb(250, 163, 31), ZarnColor::rgb(255, 214, 82)};
    case TorrentStatus::downloading: return categoryStops(category);
    case TorrentStatus::seeding:
      return {ns(0.22, 0.72, 1.00), ns(0.42, 0.88, 1.00), ZarnColor::rgb(56, 184, 255), ZarnColor::rgb(107, 224, 255)};
    case TorrentStatus::paused:
      return {ns(0.55, 0.60, 0.66, 0.85), ns(0.72, 0.76, 0.82, 0.88), ZarnColor::rgb(140, 153, 168),
              ZarnColor::rgb(184, 194, 209)};
    case TorrentStatus::completed:
      return {ns(0.10, 0.80, 0.52), ns(0.32, 0.96, 0.70), ZarnColor::rgb(26, 204, 133), ZarnColor::rgb(82, 245, 179)};
    case TorrentStatus::error:
      return {ns(0.96, 0.28, 0.36), ns(1.00, 0.48, 0.46), ZarnColor::rgb(245, 71, 92), ZarnColor::rgb(255, 122, 117)};
  }
  // A status outside the enum is coloured like a download.
  return categoryStops(category);
}

}  // namespace zarn
