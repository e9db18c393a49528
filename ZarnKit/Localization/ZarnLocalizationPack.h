#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

struct ZarnLocalizationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One language pack file. Only `strings` and `templates` feed catalogs; the rest
// is carried for tools and pickers.
struct ZarnLocalizationPack {
  std::string code;
  std::string nativeName;
  std::string englishName;
  bool isRTL = false;
  std::map<std::string, std::string> strings;
  std::map<std::string, std::string> templates;

  friend bool operator==(const ZarnLocalizationPack&, const ZarnLocalizationPack&) = default;

  // Full form; a member of the wrong type fails the whole pack.
  static std::optional<ZarnLocalizationPack> decode(std::string_view json);
  // The other accepted form: one flat object of string to string.
  static std::optional<std::map<std::string, std::string>> decodeFlat(std::string_view json);
  // Writes all six members.
  [[nodiscard]] Json toJSON() const;
};

// Whether a pack file is compressed: its last extension is "lzfse" in any letter case.
bool isCompressedPackFile(const std::filesystem::path& file);

// The JSON text of a pack file: its bytes, decompressed when it is compressed.
// Throws ZarnLocalizationError when it cannot be read or decompressed.
std::string readLanguagePackFile(const std::filesystem::path& file);

}  // namespace zarn
