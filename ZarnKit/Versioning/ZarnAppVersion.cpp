/*
 * Builds the version pair from the bundle's optional strings, each settled on its own, so a bundle
 * may supply one and take the fallback for the other.
 */
#include "ZarnKit/Versioning/ZarnAppVersion.h"

#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

std::string valueOr(const std::optional<std::string>& value, const std::string& fallback) {
  if (!value) return fallback;
  // Trimming comes before the emptiness test, so a value of spaces alone counts as blank.
  std::string trimmed = trimWhitespaceAndNewlines(*value);
  return trimmed.empty() ? fallback : trimmed;
}

}  // namespace

ZarnAppVersion ZarnAppVersion::current(const ZarnBundle& bundle, const std::string& fallbackVersion,
                                       const std::string& fallbackBuild) {
  return {valueOr(bundle.shortVersionString, fallbackVersion), valueOr(bundle.bundleVersion, fallbackBuild)};
}

}  // namespace zarn
