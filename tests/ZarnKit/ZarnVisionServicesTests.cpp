/*
 * Tests text recognition, image alignment and image similarity on pictures made on the spot. Text
 * is rendered with ImageMagick and read back, whereas alignment and similarity use computed grey
 * scenes whose exact shift is known. The order of fallback passes is tested apart from the
 * recogniser, with callbacks that record each call and fail on demand. Empty images must raise the
 * module's own error type, while a blank one is a valid picture with no result.
 */
#include "ZarnKit/Vision/ZarnVisionServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ZarnKit/Vision/TesseractRecognizer.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace vision = ZarnVisionServices;

// The recogniser's worker threads spin while they wait; on a busy test machine
// one thread finishes sooner. Set before the recogniser first starts them.
const bool kOneRecognitionThread = (::setenv("OMP_THREAD_LIMIT", "1", 0), true);

// Renders lines of text into a PNG with ImageMagick and loads it.
ZarnBitmapImage render(const test::TempDir& dir, const std::vector<std::string>& lines) {
  // The fixed path is preferred and the name on the search path is the second choice, the same two
  // places the fixture checks before a test runs.
  const std::string convert = std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
  const auto file = dir / "text.png";
  std::string command = convert + " -size 440x" + std::to_string(30 + 60 * lines.size()) +
                        " xc:white -font DejaVu-Sans -pointsize 32 -fill black";
  for (std::size_t i = 0; i < lines.size(); ++i)
    command += " -annotate +20+" + std::to_string(50 + 60 * i) + " '" + lines[i] + "'";
  command += " " + file.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ZarnBitmapImage::load(file);
}

// One byte per pixel in a single channel. The width is widened before the multiplication, so the
// size is not computed in int.
ZarnBitmapImage blank(int width, int height, std::uint8_t value = 255) {
  return {width, height, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, value)};
}

// A scene of grey blocks, and the same scene moved by (dx, dy) pixels (rows down).
ZarnBitmapImage scene(int width, int height, int dx = 0, int dy = 0) {
  // Pixels that the shifted scene does not cover keep 230, a value the blocks cannot take because
  // their shades stay below 200.
  ZarnBitmapImage image = blank(width, height, 230);
  // Blocks are 9 wide and 7 high. The shade is a hash of the block's position, so the scene is the
  // same on each call, and the unsigned products may wrap without harm.
  auto shade = [](int x, int y) -> std::uint8_t {
    const unsigned h = static_cast<unsigned>(x / 9) * 73856093u ^ static_cast<unsigned>(y / 7) * 19349663u;
    return static_cast<std::uint8_t>((h >> 8) % 200);
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Looks up where a pixel came from: with dx = 13, column 13 shows column 0 of the original.
      const int sx = x - dx, sy = y - dy;
      if (sx >= 0 && sy >= 0 && sx < width && sy < height)
        image.pixels[static_cast<std::size_t>(y) * width + x] = shade(sx, sy);
    }
  return image;
}

// A skip in SetUp also keeps the test body from running, so render is not reached without
// ImageMagick.
class TextRecognition : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/convert") && !test::haveProgram("convert"))
      GTEST_SKIP() << "ImageMagick missing";
  }
  test::TempDir dir_;
};

TEST_F(TextRecognition, ReadsRenderedLinesInOrderWithBoxesFromTheLowerLeft) {
  const auto image = render(dir_, {"Torrent files", "Seeding peers"});
  // The accurate and the fast mode must agree on these clear lines.
  for (bool accurate : {true, false}) {
    SCOPED_TRACE(accurate);
    const auto result = vision::recognizeText(image, {"en-US"}, accurate);
    ASSERT_EQ(result.lines.size(), 2u) << result.fullText();
    EXPECT_EQ(result.fullText(), "Torrent files\nSeeding peers");
    // Boxes are fractions of the image measured from the lower left corner, so a higher line has
    // the larger y.
    const auto& top = result.lines[0].boundingBox;
    const auto& bottom = result.lines[1].boundingBox;
    EXPECT_GT(top.y, bottom.y);  // the first line sits higher
    for (const auto& line : result.lines) {
      const auto& b = line.boundingBox;
      EXPECT_GE(b.x, 0);
      EXPECT_GT(b.width, 0.3);
      EXPECT_LE(b.x + b.width, 1.0);
      EXPECT_LE(b.y + b.height, 1.0);
      EXPECT_GT(line.confidence, 0.5f);
      EXPECT_LE(line.confidence, 1.0f);
    }
  }
}

TEST_F(TextRecognition, TurkishAndEveryInstalledLanguage) {
  const auto image = render(dir_, {"Çalışıyor"});
  EXPECT_EQ(vision::recognizeText(image, {"tr"}, true).fullText(), "Çalışıyor");
  // An empty language list must still read the Turkish letters, without a hint from the caller.
  EXPECT_EQ(vision::recognizeText(image, {}, true).fullText(), "Çalışıyor");
}

// Finding nothing is a normal result, not an error.
TEST(TextRecognitionEdges, BlankImageHasNoLines) {
  const auto result = vision::recognizeText(blank(200, 80), {"en"}, true);
  EXPECT_TRUE(result.lines.empty());
  EXPECT_EQ(result.fullText(), "");
}

TEST(TextRecognitionEdges, UnusableInputFailsAfterTheWholeLadder) {
  EXPECT_THROW(vision::recognizeText(ZarnBitmapImage{}, {"en"}, true), ZarnVisionError);
  EXPECT_THROW(vision::recognizeText(blank(50, 50), {"xx-not-installed"}, false), ZarnVisionError);
  // Tags are mapped to the recogniser's names: the region is dropped, a three-letter name passes
  // unchanged, and the script in zh-Hant-TW picks the traditional model.
  EXPECT_EQ(platform::tesseractLanguage("en-GB"), "eng");
  EXPECT_EQ(platform::tesseractLanguage("tr"), "tur");
  EXPECT_EQ(platform::tesseractLanguage("eng"), "eng");
  EXPECT_EQ(platform::tesseractLanguage("zh-Hant-TW"), "chi_tra");
}

TEST(TextRecognitionEdges, FallbackLadder) {
  using Level = ZarnRecognitionLevel;
  const ZarnOCRResult cpuLines{{{"from the CPU pass", {0.1, 0.2, 0.3, 0.4}, 0.9f}}};
  std::vector<std::pair<Level, bool>> calls;

  // The first pass fails, the CPU pass answers and no error escapes.
  auto firstFails = [&](Level level, bool cpuOnly) {
    // Recorded before the throw, so failed passes appear in the list too.
    calls.emplace_back(level, cpuOnly);
    if (!cpuOnly) throw std::runtime_error("device failed");
    return cpuLines;
  };
  EXPECT_EQ(vision::recognizeWithFallback(firstFails, true), cpuLines);
  EXPECT_EQ(calls, (std::vector<std::pair<Level, bool>>{{Level::accurate, false}, {Level::accurate, true}}));

  // Everything fails: the last pass runs fast on the CPU and its error is the one reported.
  calls.clear();
  // The return type is spelled out because a body that only throws would be deduced as void.
  auto allFail = [&](Level level, bool cpuOnly) -> ZarnOCRResult {
    calls.emplace_back(level, cpuOnly);
    // The call was just added, so the number is that of the current pass and tells which error got
    // out.
    throw std::runtime_error("pass " + std::to_string(calls.size()));
  };
  try {
    vision::recognizeWithFallback(allFail, true);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "pass 3");
  }
  EXPECT_EQ(calls, (std::vector<std::pair<Level, bool>>{
                       {Level::accurate, false}, {Level::accurate, true}, {Level::fast, true}}));

  // A first pass that succeeds is the answer.
  calls.clear();
  auto fine = [&](Level level, bool cpuOnly) {
    calls.emplace_back(level, cpuOnly);
    return ZarnOCRResult{};
  };
  // Even an empty result counts as success, so no second pass follows. The false asks for the fast
  // level from the start.
  EXPECT_EQ(vision::recognizeWithFallback(fine, false), ZarnOCRResult{});
  EXPECT_EQ(calls, (std::vector<std::pair<Level, bool>>{{Level::fast, false}}));
}

TEST(TextRecognitionEdges, FullTextJoinsLinesWithLineFeeds) {
  ZarnOCRResult result{{{"a", {}, 1}, {"b", {}, 1}}};
  EXPECT_EQ(result.fullText(), "a\nb");
  // Equality covers the box as well: the texts agree and just one height differs.
  EXPECT_NE(result, (ZarnOCRResult{{{"a", {}, 1}, {"b", {0, 0, 0, 0.5}, 1}}}));
}

TEST(ImageRegistration, OffsetOfAShiftedImage) {
  const auto original = scene(300, 200);
  struct Case {
    int right, down;
  };
  // The shifts cover both directions on both axes, a single axis alone, and no movement at all.
  for (const auto& c : {Case{13, 7}, Case{-21, 4}, Case{0, -30}, Case{57, -38}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.right) + "," + std::to_string(c.down));
    const auto moved = scene(300, 200, c.right, c.down);
    // y grows upwards in the answer, so a move down is negative.
    EXPECT_EQ(vision::translationalOffset(original, moved), (ZarnVector{double(c.right), double(-c.down)}));
    // Swapping the two images must give the exact opposite offset.
    EXPECT_EQ(vision::translationalOffset(moved, original), (ZarnVector{double(-c.right), double(c.down)}));
  }
}

TEST(ImageRegistration, NothingToAlignGivesZero) {
  // The shapes barely overlap, and the flat pair below has no detail to match; both must give zero
  // instead of an arbitrary peak.
  EXPECT_EQ(vision::translationalOffset(blank(1, 100), blank(100, 1)), (ZarnVector{0, 0}));
  EXPECT_EQ(vision::translationalOffset(blank(90, 60), blank(90, 60)), (ZarnVector{0, 0}));
  EXPECT_THROW(vision::translationalOffset(ZarnBitmapImage{}, blank(5, 5)), ZarnVisionError);
}

TEST(FeaturePrint, CloseImagesGiveClosePrints) {
  const auto a = vision::featurePrint(scene(120, 90));
  EXPECT_FLOAT_EQ(a.distance(vision::featurePrint(scene(120, 90))), 0.0f);
  auto brighter = scene(120, 90);
  // The sum is an int, so it cannot wrap, and min holds it at 255 before it is stored in a byte
  // again.
  for (auto& p : brighter.pixels) p = static_cast<std::uint8_t>(std::min(255, p + 20));
  const float near = a.distance(vision::featurePrint(brighter));
  // Moved by 40 and 25 pixels, which is not a multiple of the block size in either direction and
  // leaves a plain border at the left and the top.
  const float far = a.distance(vision::featurePrint(scene(120, 90, 40, 25)));
  // An even change of brightness must barely count, whereas a change of layout must: the two
  // limits lie a factor of ten apart.
  EXPECT_LT(near, 0.05f);
  EXPECT_GT(far, 0.5f);
  try {
    vision::featurePrint(ZarnBitmapImage{});
    ADD_FAILURE() << "no error";
  } catch (const ZarnVisionError& e) {
    // Domain, code and text are compared exactly, so changing one of them has to be deliberate.
    EXPECT_EQ(e.domain(), "ZarnVisionServices");
    EXPECT_EQ(e.code(), 1);
    EXPECT_STREQ(e.what(), "Could not compute image feature print.");
  }
}

}  // namespace
}  // namespace zarn
