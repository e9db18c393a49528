#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

// The text shown for an English/Turkish pair in `language`: a custom override first,
// then the built-in pair, then the language packs, then English. Any thread.
std::string zarnText(std::string_view en, std::string_view tr, const std::optional<std::string>& key,
                     ZarnLanguage language);
inline std::string zarnText(std::string_view en, std::string_view tr, ZarnLanguage language) {
  return zarnText(en, tr, std::nullopt, language);
}

}  // namespace zarn
