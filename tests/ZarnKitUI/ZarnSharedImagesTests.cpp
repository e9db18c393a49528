// Drawn items that look alike share one image's pixels, and only while one holds them.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <memory>

#include "ZarnKitUI/ZarnSharedImages.h"

namespace zarn {
namespace {

// Draws the same pixels for the same arguments but into a fresh buffer on each call, so equal
// results at different addresses can be told from shared ones.
QImage drawn(QColor fill, qreal ratio = 1, QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
  QImage image(QSize(40, 24), format);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(1, 1, 30, 18), 6, 6);
  return image;
}

TEST(ZarnSharedImages, AnImageDrawnAlikeTakesTheHeldOnesPixels) {
  const QImage first = shareAlikeImage(drawn(Qt::red));
  const QImage again = shareAlikeImage(drawn(Qt::red));
  // constBits does not detach the image, so equal pointers mean one shared buffer, not merely
  // equal content.
  EXPECT_EQ(again.constBits(), first.constBits());
  EXPECT_EQ(again, drawn(Qt::red));
}

TEST(ZarnSharedImages, ImagesThatDifferKeepTheirOwnPixels) {
  struct Case {
    const char* what;
    QImage image;
  };
  // Kept alive through the whole loop; otherwise there would be no held image for the cases to be
  // confused with.
  const QImage held = shareAlikeImage(drawn(Qt::blue));
  QImage onePixel = drawn(Qt::blue);
  // The last pixel of the 40 × 24 image, outside the rounded rectangle: a comparison that stops
  // early or samples would miss it.
  onePixel.setPixelColor(39, 23, Qt::white);
  const Case cases[] = {
      {"another colour", drawn(Qt::green)},
      {"one pixel", onePixel},
      {"another pixel ratio", drawn(Qt::blue, 2)},
      {"opaque", drawn(Qt::blue, 1, QImage::Format_RGB32)},
  };
  for (const auto& c : cases) {
    const QImage shared = shareAlikeImage(c.image);
    // Getting the caller's own buffer back shows that an unmatched image is returned without a
    // copy.
    EXPECT_EQ(shared.constBits(), c.image.constBits()) << c.what;
    EXPECT_NE(shared.constBits(), held.constBits()) << c.what;
  }
}

TEST(ZarnSharedImages, AnImageNoOneHoldsIsLetGo) {
  auto first = std::make_unique<QImage>(shareAlikeImage(drawn(Qt::yellow)));
  const uchar* const firstPixels = first->constBits();
  first.reset();
  // The first's pixels are still allocated here (held for the next call), so these are elsewhere.
  const QImage fresh = drawn(Qt::yellow);
  ASSERT_NE(fresh.constBits(), firstPixels);
  // Had the dropped image still been shared, this call would return its pixels instead of the
  // fresh ones.
  EXPECT_EQ(shareAlikeImage(fresh).constBits(), fresh.constBits());
}

}  // namespace
}  // namespace zarn
