#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarn {

// An English pattern with numbered placeholders ("Downloading {0} of {1}") and its
// translation, compiled for matching concrete texts.
class CompiledTemplate {
 public:
  // Nothing when the pattern has no placeholder or its literals are under 2 characters in all.
  static std::optional<CompiledTemplate> compile(std::string_view source, std::string_view target);

  // The translation with the values this text gives the placeholders, or nothing.
  [[nodiscard]] std::optional<std::string> apply(std::string_view text) const;

  [[nodiscard]] const std::vector<std::string>& sourceLiterals() const { return sourceLiterals_; }
  [[nodiscard]] std::size_t placeholderCount() const { return sourceLiterals_.size() - 1; }
  [[nodiscard]] const std::string& targetTemplate() const { return targetTemplate_; }
  [[nodiscard]] std::size_t literalWeight() const { return literalWeight_; }

 private:
  std::vector<std::string> sourceLiterals_;
  std::string targetTemplate_;
  std::size_t literalWeight_ = 0;
};

// Everything loaded for one language: translations, and templates indexed by the
// first or last two and three characters of their literals.
struct LoadedLanguageCatalog {
  std::unordered_map<std::string, std::string> strings;
  std::unordered_map<std::string, std::vector<CompiledTemplate>> byPrefix;
  std::unordered_map<std::string, std::vector<CompiledTemplate>> bySuffix;

  LoadedLanguageCatalog() = default;
  LoadedLanguageCatalog(const std::map<std::string, std::string>& strings,
                        const std::map<std::string, std::string>& templates);
  static const LoadedLanguageCatalog& empty();

  [[nodiscard]] std::optional<std::string> lookup(const std::optional<std::string>& key, std::string_view en) const;
};

}  // namespace zarn
