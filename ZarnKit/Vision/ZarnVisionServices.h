#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Geometry.h"

namespace zarn {

// An 8-bit bitmap: 1 (grey), 3 (RGB) or 4 (RGBA) bytes per pixel, rows top
// to bottom without padding.
struct ZarnBitmapImage {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 1;
  std::vector<std::uint8_t> pixels;

  // Reads a PNG, JPEG, TIFF, BMP or PNM file; throws ZarnVisionError.
  static ZarnBitmapImage load(const std::filesystem::path& file);
  [[nodiscard]] bool isValid() const {
    return width > 0 && height > 0 && (bytesPerPixel == 1 || bytesPerPixel == 3 || bytesPerPixel == 4) &&
           pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                static_cast<std::size_t>(bytesPerPixel);
  }
  // Luminance of every pixel, row by row.
  [[nodiscard]] std::vector<std::uint8_t> grey() const;
};

// An error with a domain and code, as the services report them.
class ZarnVisionError : public std::runtime_error {
 public:
  ZarnVisionError(std::string domain, int code, const std::string& message)
      : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}
  [[nodiscard]] const std::string& domain() const { return domain_; }
  [[nodiscard]] int code() const { return code_; }

 private:
  std::string domain_;
  int code_;
};

// One recognised line; the box is normalised to the image (0…1, origin at the
// lower left), the confidence 0…1.
struct ZarnOCRLine {
  std::string text;
  ZarnRect boundingBox;
  float confidence = 0;
  bool operator==(const ZarnOCRLine&) const = default;
};

struct ZarnOCRResult {
  std::vector<ZarnOCRLine> lines;
  // The lines' texts joined by single line feeds.
  [[nodiscard]] std::string fullText() const;
  bool operator==(const ZarnOCRResult&) const = default;
};

// A compact description of an image's appearance; close images give close prints.
struct ZarnFeaturePrint {
  std::vector<float> elements;
  // Euclidean distance between two prints of the same length.
  [[nodiscard]] float distance(const ZarnFeaturePrint& other) const;
};

struct ZarnVector {
  double dx = 0, dy = 0;
  bool operator==(const ZarnVector&) const = default;
};

enum class ZarnRecognitionLevel { accurate, fast };

// Stateless, synchronous image analysis; callable from any thread, slow on big images.
namespace ZarnVisionServices {

inline constexpr const char* kErrorDomain = "ZarnVisionServices";

// Recognises text. Language codes are BCP 47 ("en-US", "tr") or the
// recogniser's own ("eng"); an empty list means every installed language.
// When a pass fails it is retried restricted to the plain CPU code path, and
// then once more at the fast level; only the last pass's error is reported.
ZarnOCRResult recognizeText(const ZarnBitmapImage& image, const std::vector<std::string>& languages, bool accurate);

// The fallback ladder of recognizeText over any recognition pass.
using RecognitionPass = std::function<ZarnOCRResult(ZarnRecognitionLevel level, bool cpuOnly)>;
ZarnOCRResult recognizeWithFallback(const RecognitionPass& pass, bool accurate);

// Throws the domain's code-1 error ("Could not compute image feature print.")
// when the image yields no print.
ZarnFeaturePrint featurePrint(const ZarnBitmapImage& image);

// The translation that moves the content of `from` onto `to`, in pixels, with
// y growing upwards; (0, 0) when the images share no content to align.
ZarnVector translationalOffset(const ZarnBitmapImage& from, const ZarnBitmapImage& to);

}  // namespace ZarnVisionServices
}  // namespace zarn
