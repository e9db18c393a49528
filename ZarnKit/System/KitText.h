#pragma once

#include <string>
#include <string_view>

namespace zarn::detail {

// The one place where this folder's services pick the English or Turkish text of
// a message. Replace its body with the bilingual text call (current language, no
// key) when that lands; until then the English text is used.
inline std::string kitText(std::string_view en, std::string_view tr) {
  (void)tr;
  return std::string(en);
}

}  // namespace zarn::detail
