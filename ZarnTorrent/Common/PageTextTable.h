#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {

// A page's fixed texts: a name for the view, and the English and Turkish literal.
struct PageTextPair {
  const char* name;
  const char* en;
  const char* tr;
};

// Every text of `table` in `language`, by name, in table order.
template <std::size_t N>
std::vector<std::pair<std::string, std::string>> pageTexts(const PageTextPair (&table)[N], ZarnLanguage language) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(N);
  for (const auto& pair : table) out.emplace_back(pair.name, zarnText(pair.en, pair.tr, language));
  return out;
}

}  // namespace zarn
