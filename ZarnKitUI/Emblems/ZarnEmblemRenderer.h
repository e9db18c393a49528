#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>
#include <string>

#include "ZarnKit/Design/Emblems/ZarnEmblemTone.h"
#include "ZarnKit/Design/ZarnAppIdentity.h"

class QPainter;

namespace zarn {

// A rendered emblem: white-glass pixels shown at `pointSize` × `pointSize` points (the
// pixels' device pixel ratio says how many fit a point). A template is shown by its
// alpha alone, tinted with the foreground colour.
struct ZarnEmblemImage {
  QImage pixels;
  double pointSize = 0;
  bool isTemplate = false;
};

// Emblems as pixels: PNG data of a given size, and images of a given point size and
// screen scale kept in a process-wide cache. Every bitmap is drawn in white glass.
namespace ZarnEmblemRenderer {

inline constexpr std::size_t cacheLimit = 256;
// Beyond these the bitmap is refused (PNG) or made smaller (images).
inline constexpr int maxPngPixelSize = 16'384;
inline constexpr int maxImagePixelSize = 4'096;

// Draws in emblem-box units with the painter's transform and no layer of its own, so cut-outs
// erase whatever the painter's device held under them; false when the app has no drawing.
bool drawFlatEmblem(ZarnAppIdentity app, QPainter& painter, const ZarnEmblemTone& tone);

// A transparent square bitmap with the emblem scaled so that the box's 20…80 span 88 % of
// it; a null image below 1 pixel, above `maxPngPixelSize` or when memory runs out.
QImage renderBitmap(ZarnAppIdentity app, int pixelSize);

// Not cached; empty when the bitmap cannot be made or encoded.
QByteArray pngData(ZarnAppIdentity app, int pixelSize);

// The point size is at least 10, the scale 1…3 (3 for NaN), the pixels their rounded
// product, at least 16 and at most `maxImagePixelSize`. Served from the cache when an
// image of the same app, pixel size and template flag is there; never null.
std::shared_ptr<const ZarnEmblemImage> image(ZarnAppIdentity app, double pointSize, double scale, bool asTemplate);

// The pixel size `image` renders for these arguments.
int imagePixelSize(double pointSize, double scale);
// "<raw value>_<pixels>_tpl" or "…_glass": no point size.
std::string cacheKey(ZarnAppIdentity app, int pixelSize, bool asTemplate);
bool isCached(const std::string& key);

}  // namespace ZarnEmblemRenderer

}  // namespace zarn
