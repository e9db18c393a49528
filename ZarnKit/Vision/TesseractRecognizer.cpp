/*
 * Runs Tesseract over a bitmap and turns the text lines it finds into results with boxes given as
 * fractions of the image, and loads image files through Leptonica into packed RGB. Recognition
 * settles the language codes first, then starts the engine, sets its variables, hands over the
 * pixels and walks the lines. Each call has an engine object of its own, so nothing is kept
 * between calls.
 */
#include "ZarnKit/Vision/TesseractRecognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace zarn::platform {
namespace {

constexpr const char* kDomain = "Tesseract";

// Takes ownership: Tesseract hands out its text in a new[] array that the caller must free with
// delete[]. Null becomes an empty string, and only trailing newlines and spaces are cut.
std::string takeText(char* text) {
  std::string s = text ? text : "";
  delete[] text;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Languages the engine has data for, besides its script and orientation models.
std::vector<std::string> installedLanguages(tesseract::TessBaseAPI& api) {
  std::vector<std::string> all;
  api.GetAvailableLanguagesAsVector(&all);
  std::erase_if(all, [](const std::string& l) { return l == "osd" || l == "equ" || l == "snum"; });
  return all;
}

// Tesseract takes several languages as one string, for example "eng+deu".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "+") + p;
  return out;
}

}  // namespace

std::string tesseractLanguage(const std::string& code) {
  static const std::pair<const char*, const char*> kCodes[] = {
      {"en", "eng"}, {"tr", "tur"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"},
      {"pt", "por"}, {"nl", "nld"}, {"ru", "rus"}, {"uk", "ukr"}, {"pl", "pol"}, {"sv", "swe"},
      {"ja", "jpn"}, {"ko", "kor"}, {"ar", "ara"}, {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}};
  // A listed code matches alone or followed by a hyphen, so "en-US" gives "eng" and "zh-Hans-CN"
  // gives "chi_sim". The hyphen test keeps "eng", which also begins with "en", from matching; it
  // is returned unchanged below.
  for (const auto& [bcp, tess] : kCodes)
    if (code == bcp || (code.rfind(bcp, 0) == 0 && code.size() > std::string_view(bcp).size() &&
                        code[std::string_view(bcp).size()] == '-'))
      return tess;
  return code;
}

ZarnOCRResult recognizeWithTesseract(const ZarnBitmapImage& image, const std::vector<std::string>& languages,
                                     ZarnRecognitionLevel level, bool cpuOnly) {
  if (!image.isValid()) throw ZarnVisionError(kDomain, 2, "The image has no pixels to recognise.");
  const bool fast = level == ZarnRecognitionLevel::fast;

  std::vector<std::string> codes;
  for (const auto& l : languages) codes.push_back(tesseractLanguage(l));
  tesseract::TessBaseAPI api;
  if (codes.empty()) {
    // No languages asked for: let every installed one compete.
    if (api.Init(nullptr, nullptr, tesseract::OEM_DEFAULT) == 0) codes = installedLanguages(api);
    // Closes the session that served only to list languages; the engine is started again below
    // with the chosen ones. If nothing was listed, English is tried.
    api.End();
    if (codes.empty()) codes = {"eng"};
  }
  const std::string wanted = join(codes);
  // The null path leaves Tesseract to find its data directory by itself. This mode uses only the
  // LSTM recogniser, so each language needs data with an LSTM model.
  if (api.Init(nullptr, wanted.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
    throw ZarnVisionError(kDomain, 1, "Could not load the recognition languages \"" + wanted + "\".");
  // Pixel sizes mean nothing to a bitmap without a resolution; quiet the guess.
  api.SetVariable("user_defined_dpi", "300");
  api.SetVariable("debug_file", "/dev/null");
  if (cpuOnly) api.SetVariable("dotproduct", "generic");
  // The fast level skips the second look at every line as light-on-dark text.
  if (fast) api.SetVariable("tessedit_do_invert", "0");
  api.SetPageSegMode(tesseract::PSM_AUTO);
  // The last argument is the length of a row in bytes, so the rows must follow each other without
  // padding.
  api.SetImage(image.pixels.data(), image.width, image.height, image.bytesPerPixel,
               image.width * image.bytesPerPixel);
  if (api.Recognize(nullptr) != 0) throw ZarnVisionError(kDomain, 3, "Text recognition failed.");

  ZarnOCRResult result;
  // The iterator belongs to the caller and refers to data held by the engine. Being declared after
  // api, it is destroyed before it, and that order must stay.
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  // Having nothing to iterate over is an empty result, not an error.
  if (!it) return result;
  const double w = image.width, h = image.height;
  do {
    // In a do-while loop, continue goes on to the condition, so skipping a line still advances the
    // iterator.
    if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
    std::string text = takeText(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (text.empty()) continue;  // a line without a candidate
    int left = 0, top = 0, right = 0, bottom = 0;
    it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
    ZarnOCRLine line;
    line.text = std::move(text);
    // Tesseract measures from the top and the box from the bottom. In an image 200 high, a line
    // from 20 down to 50 gets y = 1 - 50/200 = 0.75 and height 30/200 = 0.15. w and h are doubles
    // so that these divisions keep their fractions.
    line.boundingBox = {left / w, 1.0 - bottom / h, (right - left) / w, (bottom - top) / h};
    // The engine reports percent; the result holds 0 to 1.
    line.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
    result.lines.push_back(std::move(line));
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return result;
}

ZarnBitmapImage loadBitmapImage(const std::filesystem::path& file) {
  PIX* raw = pixRead(file.c_str());
  if (!raw) throw ZarnVisionError("ZarnVisionServices", 2, "Could not read the image " + file.string() + ".");
  PIX* rgb = pixConvertTo32(raw);
  // Released before the conversion is checked, so the original is freed on both paths.
  pixDestroy(&raw);
  if (!rgb) throw ZarnVisionError("ZarnVisionServices", 2, "Could not read the image " + file.string() + ".");
  ZarnBitmapImage image;
  image.width = static_cast<int>(pixGetWidth(rgb));
  image.height = static_cast<int>(pixGetHeight(rgb));
  // Only red, green and blue are copied, so an alpha channel in the file does not reach the
  // result.
  image.bytesPerPixel = 3;
  image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
  const l_uint32* data = pixGetData(rgb);
  // The row length in 32-bit words. At 32 bits a pixel is one word, which makes y * wpl + x its
  // index.
  const int wpl = pixGetWpl(rgb);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      l_int32 r, g, b;
      extractRGBValues(data[y * wpl + x], &r, &g, &b);
      image.pixels.insert(image.pixels.end(),
                          {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
    }
  pixDestroy(&rgb);
  return image;
}

}  // namespace zarn::platform
