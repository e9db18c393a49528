#include "ZarnKitUI/ZarnSharedImages.h"

#include <QByteArrayView>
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

}  // namespace zarn
