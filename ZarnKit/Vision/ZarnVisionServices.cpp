/*
 * Draws text, a compact feature print, or the shift between two images out of bitmaps. Text
 * recognition goes to the Tesseract recogniser through a chain of ever more modest attempts. The
 * other two turn their images into planes of grey values first: the print averages a plane into a
 * small grid, while registration builds a stack of halved copies and refines its estimate from the
 * smallest to the full size.
 */
#include "ZarnKit/Vision/ZarnVisionServices.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ZarnKit/Vision/TesseractRecognizer.h"

namespace zarn {

ZarnBitmapImage ZarnBitmapImage::load(const std::filesystem::path& file) { return platform::loadBitmapImage(file); }

std::vector<std::uint8_t> ZarnBitmapImage::grey() const {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // One byte per pixel is taken as grey already and copied.
  if (bytesPerPixel == 1) return {pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(count)};
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = pixels.data() + i * static_cast<std::size_t>(bytesPerPixel);
    // The weights add up to 1000, so white stays at 255 and the sum is far from overflowing.
    unsigned luma = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
    // Black at alpha 128 gives (0 + 255 * 127) / 255 = 127, and a fully transparent pixel gives
    // 255 whatever its colour.
    if (bytesPerPixel == 4) luma = (luma * p[3] + 255u * (255u - p[3])) / 255u;  // over white
    out[i] = static_cast<std::uint8_t>(luma);
  }
  return out;
}

std::string ZarnOCRResult::fullText() const {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i].text;
  }
  return out;
}

// The Euclidean distance. Prints made by featurePrint have a length of 1 or 0, so theirs runs from
// 0 for equal prints to about 2 for opposite ones.
float ZarnFeaturePrint::distance(const ZarnFeaturePrint& other) const {
  if (elements.size() != other.elements.size())
    throw ZarnVisionError(ZarnVisionServices::kErrorDomain, 2, "Feature prints of different kinds.");
  double sum = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const double d = elements[i] - other.elements[i];
    sum += d * d;
  }
  return static_cast<float>(std::sqrt(sum));
}

namespace {

struct GreyPlane {
  int width = 0, height = 0;
  std::vector<float> values;
  // Does no range check; callers clamp or limit x and y to the plane beforehand.
  [[nodiscard]] float at(int x, int y) const {
    return values[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

GreyPlane planeOf(const ZarnBitmapImage& image) {
  GreyPlane plane{image.width, image.height, {}};
  const auto grey = image.grey();
  plane.values.assign(grey.begin(), grey.end());
  return plane;
}

// Averages blocks of 2 by 2 values. An odd last row or column is dropped, so a width of 5 becomes
// 2. A side of 1 stays 1, and the clamping below then reads the same value twice.
GreyPlane halve(const GreyPlane& p) {
  GreyPlane h{std::max(1, p.width / 2), std::max(1, p.height / 2), {}};
  h.values.resize(static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height));
  for (int y = 0; y < h.height; ++y)
    for (int x = 0; x < h.width; ++x) {
      const int x0 = std::min(2 * x, p.width - 1), x1 = std::min(2 * x + 1, p.width - 1);
      const int y0 = std::min(2 * y, p.height - 1), y1 = std::min(2 * y + 1, p.height - 1);
      h.values[static_cast<std::size_t>(y) * static_cast<std::size_t>(h.width) + static_cast<std::size_t>(x)] =
          (p.at(x0, y0) + p.at(x1, y0) + p.at(x0, y1) + p.at(x1, y1)) / 4;
    }
  return h;
}

// Mean absolute difference where content at a(x, y) would sit at b(x+dx, y+dy);
// infinity when the two overlap too little to judge.
double mismatch(const GreyPlane& a, const GreyPlane& b, int dx, int dy) {
  // The part of a whose counterpart lies inside b. With both 10 wide, dx = 3 leaves columns 0 to 6
  // and dx = -3 leaves 3 to 9.
  const int x0 = std::max(0, -dx), x1 = std::min(a.width, b.width - dx);
  const int y0 = std::max(0, -dy), y1 = std::min(a.height, b.height - dy);
  if (x1 <= x0 || y1 <= y0) return std::numeric_limits<double>::infinity();
  const double overlap = double(x1 - x0) * double(y1 - y0);
  const double smaller = std::min(double(a.width) * a.height, double(b.width) * b.height);
  // The overlap must cover at least a quarter of the smaller plane; otherwise a few pixels at a
  // corner could match by chance and win.
  if (overlap * 4 < smaller) return std::numeric_limits<double>::infinity();
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += std::fabs(a.at(x, y) - b.at(x + dx, y + dy));
  // The mean, unlike the sum, does not favour shifts with a small overlap.
  return sum / overlap;
}

// The best shift within the window; among equal scores the smallest shift wins.
bool bestShift(const GreyPlane& a, const GreyPlane& b, int cx, int cy, int rx, int ry, int& outX, int& outY) {
  double best = std::numeric_limits<double>::infinity();
  bool found = false;
  for (int dy = cy - ry; dy <= cy + ry; ++dy)
    for (int dx = cx - rx; dx <= cx + rx; ++dx) {
      const double score = mismatch(a, b, dx, dy);
      if (!std::isfinite(score)) continue;
      // Closeness is measured from a shift of zero, not from the centre of the window. What outX
      // and outY hold on entry does not matter, as the first usable score is taken through !found.
      const bool closer = std::abs(dx) + std::abs(dy) < std::abs(outX) + std::abs(outY);
      // Scores within 1e-9 count as equal, so rounding noise does not decide between shifts that
      // fit equally well, as in a flat image.
      if (!found || score < best - 1e-9 || (score <= best + 1e-9 && closer)) {
        best = score;
        outX = dx;
        outY = dy;
        found = true;
      }
    }
  return found;
}

}  // namespace

namespace ZarnVisionServices {

// Tries the wanted level, then the same level on the plain code path, then the fast level on that
// path. Whatever the first two throw is swallowed; an exception from the last reaches the caller.
ZarnOCRResult recognizeWithFallback(const RecognitionPass& pass, bool accurate) {
  const auto level = accurate ? ZarnRecognitionLevel::accurate : ZarnRecognitionLevel::fast;
  try {
    return pass(level, false);
  } catch (...) {
  }
  try {
    return pass(level, true);
  } catch (...) {
  }
  return pass(ZarnRecognitionLevel::fast, true);
}

ZarnOCRResult recognizeText(const ZarnBitmapImage& image, const std::vector<std::string>& languages, bool accurate) {
  return recognizeWithFallback(
      [&](ZarnRecognitionLevel level, bool cpuOnly) {
        return platform::recognizeWithTesseract(image, languages, level, cpuOnly);
      },
      accurate);
}

ZarnFeaturePrint featurePrint(const ZarnBitmapImage& image) {
  if (!image.isValid()) throw ZarnVisionError(kErrorDomain, 1, "Could not compute image feature print.");
  // A 16 × 16 thumbnail of area averages, centred and scaled to unit length, so
  // that brightness and contrast changes move the print little.
  constexpr int kSide = 16;
  const GreyPlane plane = planeOf(image);
  ZarnFeaturePrint print;
  print.elements.assign(kSide * kSide, 0.0f);
  for (int cy = 0; cy < kSide; ++cy)
    for (int cx = 0; cx < kSide; ++cx) {
      // Integer bounds share the pixels out among the cells: at a width of 100, cell 0 takes
      // columns 0 to 5 and cell 1 columns 6 to 11. Below 16 pixels some cells would be empty, so
      // each gets at least one column, which also keeps the divisor above zero.
      const int x0 = cx * plane.width / kSide, x1 = std::max(x0 + 1, (cx + 1) * plane.width / kSide);
      const int y0 = cy * plane.height / kSide, y1 = std::max(y0 + 1, (cy + 1) * plane.height / kSide);
      double sum = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += plane.at(std::min(x, plane.width - 1), std::min(y, plane.height - 1));
      print.elements[static_cast<std::size_t>(cy * kSide + cx)] = static_cast<float>(sum / ((x1 - x0) * (y1 - y0)));
    }
  double mean = 0;
  for (float v : print.elements) mean += v;
  mean /= print.elements.size();
  double norm = 0;
  for (float& v : print.elements) {
    v = static_cast<float>(v - mean);
    norm += double(v) * v;
  }
  norm = std::sqrt(norm);
  // An image of one even grey has only zeros left after centring; it keeps them rather than being
  // divided by zero.
  if (norm > 0)
    for (float& v : print.elements) v = static_cast<float>(v / norm);
  return print;
}

// Tells how far the content moved between the images. Content found 3 pixels further right and 5
// further down in the second gives (3, -5).
ZarnVector translationalOffset(const ZarnBitmapImage& from, const ZarnBitmapImage& to) {
  if (!from.isValid() || !to.isValid())
    throw ZarnVisionError(kErrorDomain, 2, "Image registration needs two images with pixels.");
  // Coarse to fine: a full search on small copies, then ±2 pixels per level.
  std::vector<std::pair<GreyPlane, GreyPlane>> levels;
  levels.emplace_back(planeOf(from), planeOf(to));
  // Both images are halved together, so they keep a common scale and one shift applies to both. A
  // longest side of 1000 passes through 500, 250 and 125 to 62, which makes five levels.
  while (std::max({levels.back().first.width, levels.back().first.height, levels.back().second.width,
                   levels.back().second.height}) > 64)
    levels.emplace_back(halve(levels.back().first), halve(levels.back().second));

  const auto& [coarseA, coarseB] = levels.back();
  int dx = 0, dy = 0;
  // The window spans the larger plane in each direction; mismatch rules out the shifts that leave
  // too little overlap.
  const int rx = std::max(coarseA.width, coarseB.width), ry = std::max(coarseA.height, coarseB.height);
  // Fails when no shift overlaps enough, as with a 64 by 1 strip against a 1 by 64 one.
  if (!bestShift(coarseA, coarseB, 0, 0, rx, ry, dx, dy)) return {};
  // Starts one past the coarsest level, which has just been searched.
  for (auto level = levels.rbegin() + 1; level != levels.rend(); ++level) {
    // One pixel on the coarser copy is two on this one. The search of 2 pixels either way makes up
    // for what the halving rounded off; if it finds no usable score, the doubled estimate stands.
    int x = 2 * dx, y = 2 * dy;
    int bx = x, by = y;
    if (bestShift(level->first, level->second, x, y, 2, 2, bx, by)) dx = bx, dy = by;
    else dx = x, dy = y;
  }
  // Image rows grow downwards; the answer's y grows upwards.
  return {static_cast<double>(dx), static_cast<double>(-dy)};
}

}  // namespace ZarnVisionServices
}  // namespace zarn
