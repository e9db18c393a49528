/*
 * Turns app emblems into bitmaps and keeps the results in a shared cache guarded by a mutex. A
 * request for an image is reduced to a pixel size and a key; on a miss the emblem is drawn through
 * the painter canvas, given its point size and stored. PNG data takes the same drawing path but
 * leaves the cache alone.
 */
#include "ZarnKitUI/Emblems/ZarnEmblemRenderer.h"

#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

#include "ZarnKit/Design/Emblems/ZarnEmblemArtwork.h"
#include "ZarnKitUI/Emblems/ZarnEmblemPainterCanvas.h"

namespace zarn::ZarnEmblemRenderer {
namespace {

// Least recently used images go first once the cache holds more than its limit.
class EmblemImageCache {
 public:
  std::shared_ptr<const ZarnEmblemImage> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    // Splicing moves the list node without copying it, so the iterators held in the index stay
    // valid.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void store(const std::string& key, std::shared_ptr<const ZarnEmblemImage> image) {
    std::lock_guard lock(mutex_);
    // A key already present gets the new image in place; a second list entry for it would leave
    // the index pointing at just one of the two.
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(image);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(key, std::move(image));
    index_.emplace(key, order_.begin());
    // The index entry goes first, because its key is read from the list node that pop_back
    // destroys.
    while (order_.size() > cacheLimit) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  // Leaves the order as it is: asking does not count as use.
  bool contains(const std::string& key) {
    std::lock_guard lock(mutex_);
    return index_.contains(key);
  }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const ZarnEmblemImage>>;
  std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

EmblemImageCache& cache() {
  static EmblemImageCache instance;
  return instance;
}

}  // namespace

bool drawFlatEmblem(ZarnAppIdentity app, QPainter& painter, const ZarnEmblemTone& tone) {
  ZarnEmblemPainterCanvas canvas(painter);
  return zarn::drawFlatEmblem(app, canvas, tone);
}

QImage renderBitmap(ZarnAppIdentity app, int pixelSize) {
  if (pixelSize < 1 || pixelSize > maxPngPixelSize) return {};
  QImage bitmap(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return {};
  // The transparent bitmap is the emblem's own layer: its cut-outs reach nothing else.
  bitmap.fill(Qt::transparent);
  QPainter painter(&bitmap);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The box's 60 units from 20 to 80 fill 88 % of the side: at 100 pixels s is about 1.467, so
  // they land on 6…94.
  const double n = pixelSize, s = n * 0.88 / 60;
  // Points meet these steps in reverse: box centre 50,50 to the origin, scaling, then the move to
  // the bitmap's centre.
  painter.translate(n * 0.5, n * 0.5);
  painter.scale(s, s);
  painter.translate(-50, -50);
  // The result is not looked at, so an app without a drawing still yields a bitmap, not a null
  // image.
  drawFlatEmblem(app, painter, ZarnEmblemTone::whiteGlass());
  painter.end();
  return bitmap;
}

QByteArray pngData(ZarnAppIdentity app, int pixelSize) {
  const QImage bitmap = renderBitmap(app, pixelSize);
  if (bitmap.isNull()) return {};
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  if (!bitmap.save(&buffer, "PNG")) return {};
  return data;
}

int imagePixelSize(double pointSize, double scale) {
  const double pt = std::fmax(pointSize, 10);  // NaN gives 10
  const double s = scale < 3 ? std::max(scale, 1.0) : 3;  // NaN gives 3
  const double px = std::round(pt * s);  // halves away from zero
  // Clamped before the cast, so even an infinite product fits an int. 20 points at scale 1.5 give
  // 30 pixels; 10 points at scale 1 are raised from 10 to 16.
  return static_cast<int>(std::clamp(px, 16.0, double(maxImagePixelSize)));
}

std::string cacheKey(ZarnAppIdentity app, int pixelSize, bool asTemplate) {
  return std::string(app.rawValue()) + "_" + std::to_string(pixelSize) + (asTemplate ? "_tpl" : "_glass");
}

bool isCached(const std::string& key) { return cache().contains(key); }

std::shared_ptr<const ZarnEmblemImage> image(ZarnAppIdentity app, double pointSize, double scale, bool asTemplate) {
  const int px = imagePixelSize(pointSize, scale);
  // A point size past the largest bitmap would leave less than a pixel per point.
  const double pt = std::min(std::fmax(pointSize, 10), double(maxImagePixelSize));
  const std::string key = cacheKey(app, px, asTemplate);
  if (auto hit = cache().find(key)) return hit;
  // Rendered outside the lock: two threads missing one key both draw, and each gets a
  // complete image; the later one stays.
  auto made = std::make_shared<ZarnEmblemImage>();
  made->pixels = renderBitmap(app, px);
  // The size is already within 16…4096, so a null bitmap means that memory ran out; one
  // transparent pixel stands in to keep the result usable.
  if (made->pixels.isNull()) {
    made->pixels = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    made->pixels.fill(Qt::transparent);
  }
  // Taken from the real width, not from the scale asked for: 10 points at scale 1 have 16 pixels,
  // so the ratio is 1.6.
  made->pixels.setDevicePixelRatio(made->pixels.width() / pt);
  made->pointSize = pt;
  made->isTemplate = asTemplate;
  cache().store(key, made);
  return made;
}

}  // namespace zarn::ZarnEmblemRenderer
