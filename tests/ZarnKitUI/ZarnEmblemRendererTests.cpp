/*
 * Draws emblems into images and checks them by sampling pixels at places worked out from the
 * emblem's own units. The first tests run single drawing primitives on a canvas of four pixels a
 * unit; the later ones go through the renderer's PNG, bitmap and image calls. PNG files are also
 * written to a gallery folder, where external programs read one of them back. The image cache is
 * shared by the tests in the process, so the cache tests choose emblems and sizes whose keys they
 * can tell apart.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <numbers>
#include <latch>
#include <limits>
#include <set>
#include <thread>

#include "ZarnKit/Design/Emblems/ZarnEmblemArtwork.h"
#include "ZarnKit/Design/Emblems/ZarnFlatDraw.h"
#include "ZarnKitUI/Emblems/ZarnEmblemPainterCanvas.h"
#include "ZarnKitUI/Emblems/ZarnEmblemRenderer.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// An unset or empty variable falls back to the path fixed at build time. `mkpath` also creates
// missing parents and accepts a folder that is already there, so each caller may simply ask again.
QString galleryDir() {
  const char* dir = std::getenv("ZARN_GALLERY_DIR");
  QString path = dir && *dir ? QString::fromUtf8(dir) : QStringLiteral(ZARN_GALLERY_DEFAULT);
  QDir().mkpath(path);
  return path;
}

double alphaAt(const QImage& image, int x, int y) { return image.pixelColor(x, y).alphaF(); }

// A 400-pixel square with the box's units 4 pixels each, drawn by `draw`.
QImage drawAtFourPixelsAUnit(const std::function<void(ZarnEmblemCanvas&)>& draw) {
  QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined contents, so it must be cleared before any alpha is read from it.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // 100 units span the 400 pixels: unit (40, 60) is pixel (160, 240), which is why the tests write
  // 40 * 4.
  painter.scale(4, 4);
  ZarnEmblemPainterCanvas canvas(painter);
  draw(canvas);
  // The painter has to be finished before the image it paints on is handed out.
  painter.end();
  return image;
}

const ZarnColor kBlue = ZarnColor::rgb(20, 80, 220);
const ZarnColor kOrange = ZarnColor::rgb(250, 140, 30);

TEST(ZarnEmblemPrimitives, FoldIsAHoleInGlassAndAccentInFlatLight) {
  const auto glass = drawAtFourPixelsAUnit([](auto& c) { ZarnFlatDraw::foldedSheet(c, ZarnEmblemTone::whiteGlass()); });
  EXPECT_NEAR(alphaAt(glass, 40 * 4, 60 * 4), 0.98, 0.01);        // the sheet
  // 0.98 × 0.45 = 0.441: the fold is thinned, not cut out entirely.
  EXPECT_NEAR(alphaAt(glass, 62 * 4, 35 * 4), 0.98 * 0.45, 0.01);  // the fold keeps 45 %
  const auto flat = drawAtFourPixelsAUnit(
      [](auto& c) { ZarnFlatDraw::foldedSheet(c, ZarnEmblemTone::flatLight(kBlue, kOrange)); });
  // Flat light is opaque at these points, so the colours can be compared exactly, with no
  // tolerance for blending.
  EXPECT_EQ(flat.pixelColor(62 * 4, 35 * 4), QColor(250, 140, 30));
  EXPECT_EQ(flat.pixelColor(40 * 4, 60 * 4), QColor(20, 80, 220));
}

TEST(ZarnEmblemPrimitives, ShieldHalvesLeaveTheirGapEmpty) {
  const auto shield = drawAtFourPixelsAUnit([](auto& c) { ZarnFlatDraw::splitShield(c, ZarnEmblemTone::whiteGlass()); });
  // Rows from unit 30 to unit 70 in steps of two units. The comparison with 0 is exact, so even a
  // faint antialiased edge inside the gap fails.
  for (int y = 30 * 4; y <= 70 * 4; y += 8)
    for (int x = 196; x <= 204; ++x) EXPECT_EQ(alphaAt(shield, x, y), 0) << x << "," << y;  // 49…51 units
  EXPECT_NEAR(alphaAt(shield, 40 * 4, 45 * 4), 0.98, 0.01);
  EXPECT_NEAR(alphaAt(shield, 60 * 4, 45 * 4), 0.46, 0.01);
}

TEST(ZarnEmblemPrimitives, ArcsTurnClockwiseOnScreenFromTheirStartAngle) {
  // From straight up (-90°) to the right (0°): the upper right quarter only.
  const auto quarter = drawAtFourPixelsAUnit([](auto& c) {
    ZarnFlatDraw::stroke(c, ZarnFlatDraw::arc(50, 50, 30, -90, 0), ZarnFlatPaint::color(ZarnColor::white(1)), 4);
  });
  // The middle of the arc, at -45°: x = 50 + 21.2 and y = 50 - 21.2 units, so pixel (284, 115). Y
  // grows downwards, which puts a negative angle above the centre.
  EXPECT_GT(alphaAt(quarter, int((50 + 30 * std::cos(-std::numbers::pi / 4)) * 4), int((50 + 30 * std::sin(-std::numbers::pi / 4)) * 4)), 0.9);
  EXPECT_EQ(alphaAt(quarter, 20 * 4, 50 * 4), 0);  // left
  EXPECT_EQ(alphaAt(quarter, 50 * 4, 80 * 4), 0);  // bottom
}

TEST(ZarnEmblemRenderer, TorrentPngHasTheRingArrowsAndDisc) {
  const QByteArray png = ZarnEmblemRenderer::pngData(ZarnAppIdentity::zarnTorrent, 512);
  ASSERT_FALSE(png.isEmpty());
  const QString path = galleryDir() + "/ZarnAppEmblem-zarntorrent-512.png";
  {
    // The inner block closes the file, and so flushes it, before another program reads it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
  }
  if (test::haveProgram("pngcheck")) {
    const auto check = test::runProgram({"pngcheck", path.toStdString()});
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    EXPECT_NE(check.output.find("512x512, 32-bit RGB+alpha"), std::string::npos) << check.output;
  }
  // An independent decoder reads the same size and alphas.
  const auto pil = test::runProgram(
      {"/usr/bin/python3", "-c",
       "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
       "print(im.size[0], im.size[1], im.mode, im.getpixel((256, 61))[3], im.getpixel((5, 5))[3])",
       path.toStdString()});
  if (pil.exitCode == 0) {
    EXPECT_EQ(pil.output.substr(0, 13), "512 512 RGBA ");
  } else {
    // Unlike the optional pngcheck, this decoder is required: a missing Pillow fails the test
    // instead of skipping the step.
    ADD_FAILURE() << "python3-pil: " << pil.errors;
  }
  const QImage image = QImage::fromData(png, "PNG");
  ASSERT_EQ(image.size(), QSize(512, 512));
  // Pixels per unit: 60 units fill 88 % of the side, so 512 × 0.88 / 60 ≈ 7.51. Unit (50, 24)
  // lands on 256 - 26 × 7.51 ≈ 61, pixel (256, 61).
  const double s = 512 * 0.88 / 60;
  const auto at = [&](double ux, double uy) { return alphaAt(image, int(std::lround(256 + (ux - 50) * s)), int(std::lround(256 + (uy - 50) * s))); };
  EXPECT_NEAR(at(50, 24), 0.98, 0.01);    // ring
  EXPECT_NEAR(at(41, 48), 0.98, 0.01);    // download shaft, over the disc
  // Source-over blending: 0.72 + (1 - 0.72) × 0.16 = 0.7648.
  EXPECT_NEAR(at(59, 52), 0.7648, 0.01);  // upload shaft: 0.72 over the 0.16 disc
  EXPECT_NEAR(at(50, 70), 0.16, 0.01);    // disc
  EXPECT_EQ(at(17, 17), 0);               // outside
  EXPECT_EQ(alphaAt(image, 0, 0), 0);
  // The ring's centre line: the middles of its two crossings of the middle row.
  std::vector<int> bright;
  // Only columns above 0.9 are kept, which leaves out the faint disc and the 0.72 shaft.
  for (int x = 0; x < 512; ++x)
    if (alphaAt(image, x, 256) > 0.9) bright.push_back(x);
  ASSERT_FALSE(bright.empty());
  // The left crossing ends at the first bright column whose right neighbour is not bright; the
  // right crossing is found by walking back from the last bright column.
  const int leftEnd = *std::find_if(bright.begin(), bright.end(), [&](int x) { return x > 0 && alphaAt(image, x + 1, 256) <= 0.9; });
  const double leftMiddle = (bright.front() + leftEnd) / 2.0;
  int rightStart = bright.back();
  while (alphaAt(image, rightStart - 1, 256) > 0.9) --rightStart;
  const double rightMiddle = (rightStart + bright.back()) / 2.0;
  // A ring radius near 26 units fits this: 52 × 7.51 ≈ 390 pixels, and 390 / 512 ≈ 0.76.
  EXPECT_NEAR((rightMiddle - leftMiddle) / 512, 0.76, 0.01);
}

// Zero, a negative size and 16'385 give empty data rather than an image, while a single pixel is
// still a valid request.
TEST(ZarnEmblemRenderer, PngDataRefusesUnusableSizes) {
  EXPECT_TRUE(ZarnEmblemRenderer::pngData(ZarnAppIdentity::zarnTorrent, 0).isEmpty());
  EXPECT_TRUE(ZarnEmblemRenderer::pngData(ZarnAppIdentity::zarnTorrent, -5).isEmpty());
  EXPECT_TRUE(ZarnEmblemRenderer::pngData(ZarnAppIdentity::zarnTorrent, 16'385).isEmpty());
  const QImage one = QImage::fromData(ZarnEmblemRenderer::pngData(ZarnAppIdentity::zarnTorrent, 1), "PNG");
  EXPECT_EQ(one.size(), QSize(1, 1));
}

// Wraps the painter's canvas and checks after each element that no alpha went down.
class NothingErasedCanvas final : public ZarnEmblemCanvas {
 public:
  // Takes its first snapshot here, so it must be built after the image is cleared and before
  // anything is drawn. It keeps a reference to the image, which has to outlive it.
  NothingErasedCanvas(QPainter& painter, QImage& image) : inner_(painter), image_(image), before_(image.copy()) {}
  void save() override { inner_.save(); }
  void restore() override { inner_.restore(); }
  void setDestinationOut() override { inner_.setDestinationOut(); }
  void setFillColor(ZarnColor c) override { inner_.setFillColor(c); }
  void setStrokeColor(ZarnColor c) override { inner_.setStrokeColor(c); }
  void setLineWidth(double w) override { inner_.setLineWidth(w); }
  void setRoundCapsAndJoins() override { inner_.setRoundCapsAndJoins(); }
  // The comma operator runs the check after the drawing is done. Only filling and stroking change
  // pixels, so the other overrides just forward.
  void fillPath(const ZarnEmblemPath& p) override { inner_.fillPath(p), check(); }
  void strokePath(const ZarnEmblemPath& p) override { inner_.strokePath(p), check(); }
  void translate(double dx, double dy) override { inner_.translate(dx, dy); }
  void rotate(double r) override { inner_.rotate(r); }
  void clipToRect(ZarnEmblemRect r) override { inner_.clipToRect(r); }
  // Adds up over all elements: a pixel lowered by two of them counts twice.
  int lowered = 0;

 private:
  // Each element is compared with the state just before it, so a hole that a later element covers
  // again is still counted.
  void check() {
    for (int y = 0; y < image_.height(); ++y)
      for (int x = 0; x < image_.width(); ++x)
        if (qAlpha(image_.pixel(x, y)) < qAlpha(before_.pixel(x, y))) ++lowered;
    // `copy()` makes a deep copy. A plain assignment would share the pixels with the image being
    // painted, and the comparison could miss a change.
    before_ = image_.copy();
  }
  ZarnEmblemPainterCanvas inner_;
  QImage& image_;
  QImage before_;
};

TEST(ZarnEmblemRenderer, EveryEmblemIsVisibleAndUniqueAndFlatLightErasesNothing) {
  std::set<QByteArray> seen;
  // Ten columns and nine rows of 64-pixel emblems with 8 pixels between and around them: 728 ×
  // 656, room for 90.
  QImage sheet(10 * 72 + 8, 9 * 72 + 8, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(15, 42, 42));
  QPainter sheetPainter(&sheet);
  int index = 0;
  for (auto app : ZarnAppIdentity::allCases()) {
    // The length is passed along with the pointer, so the text need not end in a null character.
    const QString raw = QString::fromUtf8(app.rawValue().data(), qsizetype(app.rawValue().size()));
    const QImage bitmap = ZarnEmblemRenderer::renderBitmap(app, 64);
    ASSERT_EQ(bitmap.size(), QSize(64, 64));
    int visible = 0;
    // Each comparison adds 0 or 1. More than 150 of the 4096 pixels must have an alpha above 60 of
    // 255.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) visible += qAlpha(bitmap.pixel(x, y)) > 60;
    EXPECT_GT(visible, 150) << raw.toStdString();
    const QByteArray png = ZarnEmblemRenderer::pngData(app, 64);
    // `insert` reports false for bytes already in the set, so two emblems with identical PNG data
    // fail here.
    EXPECT_TRUE(seen.insert(png).second) << raw.toStdString() << " looks like another emblem";
    QFile file(galleryDir() + "/ZarnAppEmblem-" + raw + "-64.png");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    // Index 23 goes to column 3 of row 2, at x = 8 + 216 = 224 and y = 8 + 144 = 152.
    sheetPainter.drawImage(QPoint(8 + (index % 10) * 72, 8 + (index / 10) * 72), bitmap);
    ++index;

    QImage flat(64, 64, QImage::Format_ARGB32_Premultiplied);
    flat.fill(Qt::transparent);
    QPainter painter(&flat);
    painter.setRenderHint(QPainter::Antialiasing);
    // Read from the last call up: unit (50, 50) moves to the origin, is scaled by 0.939 and lands
    // on the image's centre, (32, 32). Another order would shift the emblem.
    painter.translate(32, 32);
    painter.scale(64 * 0.88 / 60, 64 * 0.88 / 60);
    painter.translate(-50, -50);
    NothingErasedCanvas canvas(painter, flat);
    EXPECT_TRUE(drawFlatEmblem(app, canvas, ZarnEmblemTone::flatLight(kBlue, kOrange)));
    painter.end();
    EXPECT_EQ(canvas.lowered, 0) << raw.toStdString();
  }
  sheetPainter.end();
  EXPECT_TRUE(sheet.save(galleryDir() + "/ZarnAppEmblem-sheet.png"));
}

TEST(ZarnEmblemRenderer, DrawingWithoutALayerErasesWhatWasThere) {
  QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::red);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  EXPECT_TRUE(ZarnEmblemRenderer::drawFlatEmblem(ZarnAppIdentity::zarnPlayer, painter, ZarnEmblemTone::whiteGlass()));
  painter.end();
  // The hole is punched in whatever the painter already holds. A caller who wants to keep the
  // background has to draw the emblem in a layer of its own.
  EXPECT_EQ(alphaAt(image, 50, 50), 0);  // the play triangle's hole goes through the red too
  EXPECT_EQ(alphaAt(image, 5, 5), 1);
}

TEST(ZarnEmblemRenderer, ImageSizesFollowPointScaleAndPixelRules) {
  // Point sizes below 10 or NaN become 10, a scale above 3 or NaN becomes 3, and the pixels are
  // rounded and never below 16: 10.25 × 2 = 20.5 gives 21, and 10 × 4 counts as 10 × 3 = 30.
  const struct {
    double pointSize, scale;
    double points;
    int pixels;
  } cases[] = {{0, 2, 10, 20},      {5, 1, 10, 16},     {10.25, 2, 10.25, 21},
               {10, 0.5, 10, 16},   {10, 4, 10, 30},    {10, 2.5, 10, 25},
               {std::numeric_limits<double>::quiet_NaN(), 2, 10, 20},
               {12, std::numeric_limits<double>::quiet_NaN(), 12, 36}};
  for (const auto& c : cases) {
    const auto image = ZarnEmblemRenderer::image(ZarnAppIdentity::zarnMail, c.pointSize, c.scale, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels.width(), c.pixels) << c.pointSize << " at " << c.scale;
    EXPECT_EQ(image->pixels.height(), c.pixels);
    EXPECT_DOUBLE_EQ(image->pointSize, c.points);
    // The device pixel ratio makes up for the raised minimum: 16 pixels for 10 points need a ratio
    // of 1.6.
    EXPECT_NEAR(image->pixels.deviceIndependentSize().width(), c.points, 1e-9);
    EXPECT_TRUE(ZarnEmblemRenderer::isCached("zarnmail_" + std::to_string(c.pixels) + "_glass"));
  }
}

TEST(ZarnEmblemRenderer, ImageOfAHugePointSizeIsCappedNotFatal) {
  for (double huge : {1e300, std::numeric_limits<double>::infinity()}) {
    const auto image = ZarnEmblemRenderer::image(ZarnAppIdentity::zarnNotes, huge, 1, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels.width(), ZarnEmblemRenderer::maxImagePixelSize);
    // The stored point size must be finite too, even when infinity was asked for.
    EXPECT_TRUE(std::isfinite(image->pointSize));
  }
}

TEST(ZarnEmblemRenderer, CacheKeyHoldsPixelsAndKindOnly) {
  EXPECT_EQ(ZarnEmblemRenderer::cacheKey(ZarnAppIdentity::zarnTorrent, 56, false), "zarntorrent_56_glass");
  EXPECT_EQ(ZarnEmblemRenderer::cacheKey(ZarnAppIdentity::halvornStudio, 40, true), "halvornstudio_40_tpl");
  const auto first = ZarnEmblemRenderer::image(ZarnAppIdentity::zarnFocus, 32, 2, false);
  const auto again = ZarnEmblemRenderer::image(ZarnAppIdentity::zarnFocus, 64, 1, false);
  // This compares the pointers, not the pictures: 32 × 2 and 64 × 1 share one key, so the cached
  // object is returned with the point size of whoever asked first.
  EXPECT_EQ(again, first);  // the same 64 pixels: the 32-point image comes back
  EXPECT_DOUBLE_EQ(again->pointSize, 32);
  const auto shape = ZarnEmblemRenderer::image(ZarnAppIdentity::zarnFocus, 32, 2, true);
  EXPECT_NE(shape, first);
  EXPECT_TRUE(shape->isTemplate);
  EXPECT_FALSE(first->isTemplate);
  // The template variant has the same pixels and differs in its flag, yet it needs an entry of its
  // own because the flag belongs to the stored image.
  EXPECT_EQ(shape->pixels, first->pixels);
  EXPECT_TRUE(ZarnEmblemRenderer::isCached("zarnfocus_64_tpl"));
  EXPECT_TRUE(ZarnEmblemRenderer::isCached("zarnfocus_64_glass"));
}

TEST(ZarnEmblemRenderer, ConcurrentMissesEachGetACompleteImage) {
  const QImage expected = ZarnEmblemRenderer::renderBitmap(ZarnAppIdentity::zarnVault, 77);
  std::latch start(8);
  std::vector<std::shared_ptr<const ZarnEmblemImage>> results(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // The latch holds the threads until all eight have arrived, so their requests for the
      // uncached size start as close together as possible.
      start.arrive_and_wait();
      // Each thread writes only its own slot of a vector that is already full size, so no lock is
      // needed; the slots are read after the joins.
      results[i] = ZarnEmblemRenderer::image(ZarnAppIdentity::zarnVault, 77, 1, false);
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pixels.width(), 77);
    QImage plain = r->pixels;
    plain.setDevicePixelRatio(1);
    EXPECT_EQ(plain, expected);
  }
  EXPECT_TRUE(ZarnEmblemRenderer::isCached("zarnvault_77_glass"));
}

TEST(ZarnEmblemRenderer, CacheDropsTheLeastRecentlyUsedPast256Entries) {
  // Entries of earlier tests are older still and go first.
  const auto oldest = ZarnEmblemRenderer::image(ZarnAppIdentity::zarnPing, 16, 1, true);
  const auto kept = ZarnEmblemRenderer::image(ZarnAppIdentity::zarnPing, 17, 1, true);
  // Asks for as many new sizes as the cache holds, 100 to 355. Together with the two entries above
  // that is more than fits, so the oldest must go.
  for (int px = 100; px < 100 + int(ZarnEmblemRenderer::cacheLimit); ++px) {
    ZarnEmblemRenderer::image(ZarnAppIdentity::zarnRadio, px, 1, true);
    // Happens at 100, 150 and so on up to 350. Each hit makes the 17-pixel entry recent again,
    // which is all that sets its fate apart from the 16-pixel one.
    if (px % 50 == 0) ZarnEmblemRenderer::image(ZarnAppIdentity::zarnPing, 17, 1, true);  // used again
  }
  EXPECT_FALSE(ZarnEmblemRenderer::isCached("zarnping_16_tpl"));
  EXPECT_TRUE(ZarnEmblemRenderer::isCached("zarnping_17_tpl"));
  EXPECT_TRUE(ZarnEmblemRenderer::isCached("zarnradio_355_tpl"));
  // An evicted image is drawn again on its next request.
  const auto redrawn = ZarnEmblemRenderer::image(ZarnAppIdentity::zarnPing, 16, 1, true);
  // `oldest` still owns the evicted image, so its address cannot have been reused: a different
  // pointer proves a new drawing, and the next line proves that it looks the same.
  EXPECT_NE(redrawn, oldest);
  EXPECT_EQ(redrawn->pixels, oldest->pixels);
}

}  // namespace
}  // namespace zarn
