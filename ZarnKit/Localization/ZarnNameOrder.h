#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace zarn {

// The localized order of names shown to the user, letter case ignored and accents
// kept apart. Under the C/POSIX locale ICU's tailoring orders by code point (every
// capital before every small letter), so the root order stands in for it there.
class ZarnNameOrder {
 public:
  // The process's default locale.
  ZarnNameOrder();
  // A locale by ICU name ("tr_TR", "en_US_POSIX", "" for the root).
  explicit ZarnNameOrder(const std::string& localeName);
  ~ZarnNameOrder();
  ZarnNameOrder(ZarnNameOrder&&) noexcept;
  ZarnNameOrder& operator=(ZarnNameOrder&&) noexcept;

  // Byte strings that compare as the names do; cheaper than `less` when sorting many.
  [[nodiscard]] std::string sortKey(std::string_view name) const;
  [[nodiscard]] bool less(std::string_view a, std::string_view b) const;

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace zarn
