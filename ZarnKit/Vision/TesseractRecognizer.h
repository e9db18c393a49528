#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ZarnKit/Vision/ZarnVisionServices.h"

namespace zarn::platform {

// One recognition pass of the Tesseract engine's line recogniser over a bitmap.
// The fast level reads each line once, the accurate level also tries it as
// light-on-dark text; `cpuOnly` keeps the engine to its plain code path instead
// of the machine's vector units.
// Throws ZarnVisionError (domain "Tesseract") when the engine cannot start.
ZarnOCRResult recognizeWithTesseract(const ZarnBitmapImage& image, const std::vector<std::string>& languages,
                                     ZarnRecognitionLevel level, bool cpuOnly);

// The recogniser's code for a BCP 47 language ("en-US" → "eng"); other codes
// are passed on as they are.
std::string tesseractLanguage(const std::string& code);

// Reads an image file through the engine's image library.
ZarnBitmapImage loadBitmapImage(const std::filesystem::path& file);

}  // namespace zarn::platform
