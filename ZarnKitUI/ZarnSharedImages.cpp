#include "ZarnKitUI/ZarnSharedImages.h"

#include <QByteArrayView>
#include <QCache>
#include <QHash>
#include <mutex>
#include <unordered_map>

namespace zarn {

namespace {

struct HeldImages {
  std::mutex mutex;
  std::unordered_multimap<size_t, QImage> byContent;
};

HeldImages& heldImages() {
  static auto* held = new HeldImages;  // outlives every window's render thread
  return *held;
}

size_t contentHash(const QImage& image) {
  const QByteArrayView pixels(image.constBits(), image.sizeInBytes());
  return qHashMulti(0, image.width(), image.height(), int(image.format()), image.devicePixelRatio(), pixels);
}

// Images drawn for a key, the most recently used kept up to a bound in bytes: an image an
// item shows is shared with its texture, and only those no item shows any more cost
// memory of their own.
struct KeyedImages {
  static constexpr qsizetype maxBytes = 2 * 1024 * 1024;
  std::mutex mutex;
  QCache<QString, QImage> images{maxBytes};
};

KeyedImages& keyedImages() {
  static auto* keyed = new KeyedImages;  // outlives every window's render thread
  return *keyed;
}

}  // namespace

QImage shareAlikeImage(QImage image) {
  if (image.isNull()) return image;
  const size_t hash = contentHash(image);
  auto& held = heldImages();
  std::lock_guard lock(held.mutex);
  std::erase_if(held.byContent, [](const auto& entry) { return entry.second.isDetached(); });
  const auto [first, last] = held.byContent.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (it->second.devicePixelRatio() == image.devicePixelRatio() && it->second == image) return it->second;
  }
  held.byContent.emplace(hash, image);
  return image;
}

QImage keyedImage(const QString& key) {
  auto& keyed = keyedImages();
  std::lock_guard lock(keyed.mutex);
  const auto* found = keyed.images.object(key);
  return found ? *found : QImage();
}

void keepKeyedImage(const QString& key, const QImage& image) {
  auto& keyed = keyedImages();
  std::lock_guard lock(keyed.mutex);
  keyed.images.insert(key, new QImage(image), image.sizeInBytes());
}

}  // namespace zarn
