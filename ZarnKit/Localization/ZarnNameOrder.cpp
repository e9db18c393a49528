/*
 * Builds an ICU collator for a locale and uses it to compare names directly or to turn each into a
 * byte key. Both routes share the one collator, so sorting by key and sorting by `less` follow the
 * same rules. When ICU gives no collator the pointer stays null, and both methods fall back to
 * comparing lowercased text.
 */
#include "ZarnKit/Localization/ZarnNameOrder.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <string_view>

#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

std::unique_ptr<icu::Collator> makeCollator(icu::Locale locale) {
  // "en_US_POSIX" has the variant "POSIX" and so gets the root order.
  if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) return nullptr;
  // At this strength "Ali" and "ali" compare equal, so `less` is false both ways round.
  collator->setStrength(icu::Collator::SECONDARY);
  return collator;
}

icu::UnicodeString unicodeText(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

ZarnNameOrder::ZarnNameOrder() : collator_(makeCollator(icu::Locale::getDefault())) {}
ZarnNameOrder::ZarnNameOrder(const std::string& localeName)
    : collator_(makeCollator(localeName.empty() ? icu::Locale::getRoot() : icu::Locale(localeName.c_str()))) {}
ZarnNameOrder::~ZarnNameOrder() = default;
ZarnNameOrder::ZarnNameOrder(ZarnNameOrder&&) noexcept = default;
ZarnNameOrder& ZarnNameOrder::operator=(ZarnNameOrder&&) noexcept = default;

std::string ZarnNameOrder::sortKey(std::string_view name) const {
  if (!collator_) return unicodeLowercased(name);
  const auto text = unicodeText(name);
  std::string bytes(64, '\0');
  auto length = collator_->getSortKey(text, reinterpret_cast<std::uint8_t*>(bytes.data()),
                                      static_cast<std::int32_t>(bytes.size()));
  // ICU reports the full length needed, closing zero byte included. A 90-byte key doesn't fit the
  // first 64, so the buffer grows to 90 and the key is made again.
  if (length > static_cast<std::int32_t>(bytes.size())) {
    bytes.resize(static_cast<std::size_t>(length));
    length = collator_->getSortKey(text, reinterpret_cast<std::uint8_t*>(bytes.data()), length);
  }
  bytes.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return bytes;
}

bool ZarnNameOrder::less(std::string_view a, std::string_view b) const {
  if (!collator_) return unicodeLowercased(a) < unicodeLowercased(b);
  UErrorCode status = U_ZERO_ERROR;
  return collator_->compare(unicodeText(a), unicodeText(b), status) == UCOL_LESS;
}

}  // namespace zarn
