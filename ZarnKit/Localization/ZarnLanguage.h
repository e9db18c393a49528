#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

enum class ZarnLayoutDirection { leftToRight, rightToLeft };

// One interface language, identified by its code ("de", "pt-BR", "zh-Hant").
class ZarnLanguage {
 public:
  enum class Case : std::uint8_t {
    ar, az, bg, ca, cs, da, de, el, en, es, fa, fi, fr, he, hi, hr, hu, id, it,
    ja, ko, ms, nb, nl, pl, ptBR, ptPT, ro, ru, sk, sv, th, tr, uk, vi, zhHans, zhHant,
  };
  using enum Case;

  static constexpr std::string_view defaultsKey = "com.halvorn.preferredLanguage";
  static constexpr std::string_view systemPreferenceCode = "system";

  constexpr ZarnLanguage(Case value) : value_(value) {}  // NOLINT: languages convert from their cases
  [[nodiscard]] constexpr Case value() const { return value_; }
  friend constexpr bool operator==(ZarnLanguage, ZarnLanguage) = default;

  // The code; it is also the language's identity.
  [[nodiscard]] std::string_view code() const;
  [[nodiscard]] std::string_view nativeName() const;
  [[nodiscard]] std::string_view englishName() const;
  [[nodiscard]] bool isRTL() const;
  [[nodiscard]] std::optional<ZarnLanguage> fallbackParent() const;
  [[nodiscard]] std::string shortCode() const;
  [[nodiscard]] std::string displayName() const;
  // Identifier of the locale that formats for this language.
  [[nodiscard]] std::string localeIdentifier() const { return std::string(code()); }
  [[nodiscard]] ZarnLayoutDirection layoutDirection() const {
    return isRTL() ? ZarnLayoutDirection::rightToLeft : ZarnLayoutDirection::leftToRight;
  }

  static const std::vector<ZarnLanguage>& allCases();
  static const std::vector<ZarnLanguage>& sortedCases();
  // Exact, case-sensitive code.
  static std::optional<ZarnLanguage> fromRawValue(std::string_view code);

  static std::optional<ZarnLanguage> match(std::string_view tag);
  static ZarnLanguage resolve(const std::vector<std::string>& tags);
  // The user's preferred languages, most preferred first, from LANGUAGE and the
  // messages locale (LC_ALL, LC_MESSAGES, LANG).
  static std::vector<std::string> systemPreferredLanguages();
  static ZarnLanguage systemResolved();

  static std::string storedPreferenceCode();
  static bool isFollowingSystem();
  // Computed afresh on every read from the stored preference and the system list.
  static ZarnLanguage current();

  static void setCurrent(ZarnLanguage language);
  static void setFollowSystem();
  // Follows the system, then runs `action` while explicit choices it makes are not stored.
  static void applyFollowSystem(const std::function<void()>& action);

 private:
  Case value_;
};

std::ostream& operator<<(std::ostream& out, ZarnLanguage language);

// Name of the in-process notice sent after every language change; its object is the ZarnLanguage.
inline constexpr std::string_view zarnLanguageDidChange = "com.halvorn.languageDidChange";

// Written as the code; read leniently (anything unusable follows the system).
Json languageToJSON(ZarnLanguage language);
ZarnLanguage languageFromJSON(const Json& json);

// What a language picker shows: a chosen language, or following the system.
class ZarnLanguageSelection {
 public:
  struct System {
    friend bool operator==(System, System) = default;
  };
  static ZarnLanguageSelection system() { return ZarnLanguageSelection(System{}); }
  static ZarnLanguageSelection explicitly(ZarnLanguage language) { return ZarnLanguageSelection(language); }

  static ZarnLanguageSelection current();

  [[nodiscard]] bool isSystem() const { return std::holds_alternative<System>(value_); }
  [[nodiscard]] std::optional<ZarnLanguage> explicitLanguage() const;
  [[nodiscard]] ZarnLanguage resolvedLanguage() const;
  friend bool operator==(const ZarnLanguageSelection&, const ZarnLanguageSelection&) = default;

 private:
  explicit ZarnLanguageSelection(std::variant<System, ZarnLanguage> value) : value_(value) {}
  std::variant<System, ZarnLanguage> value_;
};

}  // namespace zarn

template <>
struct nlohmann::adl_serializer<zarn::ZarnLanguage> {
  static zarn::ZarnLanguage from_json(const zarn::Json& json) { return zarn::languageFromJSON(json); }
  static void to_json(zarn::Json& json, zarn::ZarnLanguage language);
};

template <>
struct std::hash<zarn::ZarnLanguage> {
  std::size_t operator()(zarn::ZarnLanguage language) const noexcept {
    return std::hash<std::string_view>{}(language.code());
  }
};

template <>
struct std::hash<zarn::ZarnLanguageSelection> {
  std::size_t operator()(const zarn::ZarnLanguageSelection& selection) const noexcept {
    auto language = selection.explicitLanguage();
    if (!language) return 0;
    return 1 ^ (std::hash<zarn::ZarnLanguage>{}(*language) << 1);
  }
};
