/*
 * Finds translations for whole texts and for texts with values filled in. Templates are compiled
 * into the literal pieces around their placeholders and indexed by the start or end of their
 * source. A lookup tries the exact strings first, then the templates that share its opening or
 * closing characters, and puts the captured values into the translation.
 */
#include "ZarnKit/Localization/LoadedLanguageCatalog.h"

#include <algorithm>

#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

std::string placeholder(std::size_t n) { return "{" + std::to_string(n) + "}"; }

// Templates with more literal text are more specific and are tried first. The sort is stable, so
// equal weights keep the source order of the map they came from.
void sortByWeight(std::unordered_map<std::string, std::vector<CompiledTemplate>>& index) {
  for (auto& [key, list] : index)
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.literalWeight() > b.literalWeight(); });
}

std::optional<std::string> firstApplying(const std::unordered_map<std::string, std::vector<CompiledTemplate>>& index,
                                         std::string_view key, std::string_view text) {
  auto it = index.find(std::string(key));
  if (it == index.end()) return std::nullopt;
  for (const auto& compiled : it->second)
    if (auto result = compiled.apply(text)) return result;
  return std::nullopt;
}

}  // namespace

// Cuts the source at {0}, {1} and so on, which must appear in that order. "Open {0} in {1}" gives
// "Open ", " in " and "", with a weight of 5 + 4 = 9. There is always one literal more than there
// are placeholders.
std::optional<CompiledTemplate> CompiledTemplate::compile(std::string_view source, std::string_view target) {
  CompiledTemplate t;
  std::size_t position = 0;
  for (std::size_t n = 0;; ++n) {
    auto marker = placeholder(n);
    auto found = source.find(marker, position);
    if (found == std::string_view::npos) {
      // Without {0} the source is a plain string, not a template.
      if (n == 0) return std::nullopt;
      t.sourceLiterals_.emplace_back(source.substr(position));
      break;
    }
    t.sourceLiterals_.emplace_back(source.substr(position, found - position));
    position = found + marker.size();
  }
  for (const auto& literal : t.sourceLiterals_) t.literalWeight_ += codePointCount(literal);
  // Too little fixed text would match almost anything: "{0}%" weighs 1 and is refused.
  if (t.literalWeight_ < 2) return std::nullopt;
  t.targetTemplate_ = std::string(target);
  return t;
}

// Matches the outer literals at both ends, then cuts the region between them at the middle ones.
// "Open a.txt in Docs" against "Open {0} in {1}" leaves the region "a.txt in Docs" and the values
// "a.txt" and "Docs".
std::optional<std::string> CompiledTemplate::apply(std::string_view text) const {
  if (codePointCount(text) < literalWeight_) return std::nullopt;
  const std::string& first = sourceLiterals_.front();
  const std::string& last = sourceLiterals_.back();
  if (!text.starts_with(first) || !text.ends_with(last)) return std::nullopt;
  // The two ends may not overlap, and this keeps the length below from wrapping under zero.
  if (first.size() > text.size() - last.size()) return std::nullopt;
  std::string_view region = text.substr(first.size(), text.size() - last.size() - first.size());

  std::vector<std::string_view> values;
  std::size_t position = 0;
  for (std::size_t i = 1; i + 1 < sourceLiterals_.size(); ++i) {
    const std::string& middle = sourceLiterals_[i];
    // Adjacent placeholders such as "{0}{1}" leave no text to show where one value ends.
    if (middle.empty()) return std::nullopt;
    auto found = region.find(middle, position);
    // The first occurrence ends the value, so it is the shortest possible, and an empty value is
    // no match.
    if (found == std::string_view::npos || found == position) return std::nullopt;
    values.push_back(region.substr(position, found - position));
    position = found + middle.size();
  }
  // The last value takes all that remains and may not be empty either.
  if (position >= region.size()) return std::nullopt;
  values.push_back(region.substr(position));

  // One pass over the translation, so a value that itself contains "{1}" is shown
  // as it is instead of being substituted again.
  std::string result;
  const std::string& target = targetTemplate_;
  for (std::size_t i = 0; i < target.size();) {
    bool replaced = false;
    if (target[i] == '{') {
      auto close = target.find('}', i + 1);
      // One to nine digits, so the number is at most 999999999 and stoul cannot overflow.
      if (close != std::string::npos && close > i + 1 && close - i - 1 <= 9) {
        std::string_view digits(target.data() + i + 1, close - i - 1);
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            (digits.size() == 1 || digits.front() != '0')) {
          std::size_t n = std::stoul(std::string(digits));
          // A number with no captured value, like {5} when there are two, stays in the result as
          // written, as does "{01}".
          if (n < values.size()) {
            result += values[n];
            i = close + 1;
            replaced = true;
          }
        }
      }
    }
    if (!replaced) result += target[i++];
  }
  return result;
}

LoadedLanguageCatalog::LoadedLanguageCatalog(const std::map<std::string, std::string>& translations,
                                             const std::map<std::string, std::string>& templates)
    : strings(translations.begin(), translations.end()) {
  for (const auto& [source, target] : templates) {
    if (target.empty()) continue;
    auto compiled = CompiledTemplate::compile(source, target);
    if (!compiled) continue;
    const auto& first = compiled->sourceLiterals().front();
    const auto& last = compiled->sourceLiterals().back();
    if (codePointCount(first) >= 2) {
      // The key is built as its own string before the template, which owns `first`, is moved.
      // "Open " is filed under "Ope", and a literal of just two code points under both of them. A
      // template with neither outer literal that long enters no index.
      byPrefix[std::string(prefixCodePoints(first, 3))].push_back(std::move(*compiled));
    } else if (codePointCount(last) >= 2) {
      bySuffix[std::string(suffixCodePoints(last, 3))].push_back(std::move(*compiled));
    }
  }
  sortByWeight(byPrefix);
  sortByWeight(bySuffix);
}

const LoadedLanguageCatalog& LoadedLanguageCatalog::empty() {
  static const LoadedLanguageCatalog catalog;
  return catalog;
}

// An empty translation counts as missing, so the search goes on from the key to the English text
// and then to the templates.
std::optional<std::string> LoadedLanguageCatalog::lookup(const std::optional<std::string>& key,
                                                         std::string_view en) const {
  if (key) {
    if (auto it = strings.find(*key); it != strings.end() && !it->second.empty()) return it->second;
  }
  if (auto it = strings.find(std::string(en)); it != strings.end() && !it->second.empty()) return it->second;
  // A match needs at least two literal code points and a value that is not empty, so three at the
  // least.
  if (codePointCount(en) <= 2) return std::nullopt;
  // Three code points reach the longer literals, and two reach those filed under a two-character
  // key.
  for (std::size_t n : {3, 2})
    if (auto result = firstApplying(byPrefix, prefixCodePoints(en, n), en)) return result;
  for (std::size_t n : {3, 2})
    if (auto result = firstApplying(bySuffix, suffixCodePoints(en, n), en)) return result;
  return std::nullopt;
}

}  // namespace zarn
