/*
 * Hands the pair, the optional key and the language to the shared localization store for
 * resolving.
 */
#include "ZarnKit/Localization/ZarnText.h"

#include "ZarnKit/Localization/ZarnLocalizationStore.h"

namespace zarn {

std::string zarnText(std::string_view en, std::string_view tr, const std::optional<std::string>& key,
                     ZarnLanguage language) {
  return ZarnLocalizationStore::shared().resolve(key, en, tr, language);
}

}  // namespace zarn
