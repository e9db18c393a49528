/*
 * Holds the table of interface languages, maps loose locale tags onto it and decides which
 * language is in force. The stored preference is read first; if it says "system" or matches
 * nothing, the locale variables of the environment become tags, and the first that matches wins,
 * with English as the last resort. A change stores the code, loads the catalog and then posts the
 * notice. The result is never cached here, so the stored preference is the state that readers and
 * writers share.
 */
#include "ZarnKit/Localization/ZarnLanguage.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/NotificationCenter.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Foundation/UserDefaults.h"
#include "ZarnKit/Localization/ZarnLocalizationStore.h"
#include "ZarnKit/Localization/ZarnNameOrder.h"

namespace zarn {
namespace {

struct LanguageInfo {
  ZarnLanguage::Case value;
  std::string_view code;
  std::string_view nativeName;
  std::string_view englishName;
  bool rtl;
};

using C = ZarnLanguage::Case;
// Rows must stand in the order of ZarnLanguage::Case, because info uses the case's number as the
// index: de is case 6 and so row 6, counting from 0. A row out of place would give languages each
// other's names.
constexpr std::array<LanguageInfo, 37> kLanguages{{
    {C::ar, "ar", "العربية", "Arabic", true},
    {C::az, "az", "Azərbaycanca", "Azerbaijani", false},
    {C::bg, "bg", "Български", "Bulgarian", false},
    {C::ca, "ca", "Català", "Catalan", false},
    {C::cs, "cs", "Čeština", "Czech", false},
    {C::da, "da", "Dansk", "Danish", false},
    {C::de, "de", "Deutsch", "German", false},
    {C::el, "el", "Ελληνικά", "Greek", false},
    {C::en, "en", "English", "English", false},
    {C::es, "es", "Español", "Spanish", false},
    {C::fa, "fa", "فارسی", "Persian", true},
    {C::fi, "fi", "Suomi", "Finnish", false},
    {C::fr, "fr", "Français", "French", false},
    {C::he, "he", "עברית", "Hebrew", true},
    {C::hi, "hi", "हिन्दी", "Hindi", false},
    {C::hr, "hr", "Hrvatski", "Croatian", false},
    {C::hu, "hu", "Magyar", "Hungarian", false},
    {C::id, "id", "Bahasa Indonesia", "Indonesian", false},
    {C::it, "it", "Italiano", "Italian", false},
    {C::ja, "ja", "日本語", "Japanese", false},
    {C::ko, "ko", "한국어", "Korean", false},
    {C::ms, "ms", "Bahasa Melayu", "Malay", false},
    {C::nb, "nb", "Norsk Bokmål", "Norwegian Bokmål", false},
    {C::nl, "nl", "Nederlands", "Dutch", false},
    {C::pl, "pl", "Polski", "Polish", false},
    {C::ptBR, "pt-BR", "Português (Brasil)", "Portuguese (Brazil)", false},
    {C::ptPT, "pt-PT", "Português (Portugal)", "Portuguese (Portugal)", false},
    {C::ro, "ro", "Română", "Romanian", false},
    {C::ru, "ru", "Русский", "Russian", false},
    {C::sk, "sk", "Slovenčina", "Slovak", false},
    {C::sv, "sv", "Svenska", "Swedish", false},
    {C::th, "th", "ไทย", "Thai", false},
    {C::tr, "tr", "Türkçe", "Turkish", false},
    {C::uk, "uk", "Українська", "Ukrainian", false},
    {C::vi, "vi", "Tiếng Việt", "Vietnamese", false},
    {C::zhHans, "zh-Hans", "简体中文", "Chinese (Simplified)", false},
    {C::zhHant, "zh-Hant", "繁體中文", "Chinese (Traditional)", false},
}};

const LanguageInfo& info(ZarnLanguage language) { return kLanguages[static_cast<std::size_t>(language.value())]; }

// While above zero, explicit choices are applied but not stored (see applyFollowSystem).
struct PersistenceGuard {
  std::mutex lock;
  // A count and not a flag, so that applyFollowSystem can nest: an inner call goes from 1 to 2 and
  // back to 1, and choices stay unstored until the outer call ends.
  int suppressDepth = 0;
};
PersistenceGuard& persistenceGuard() {
  static PersistenceGuard guard;
  return guard;
}

// "de_DE.UTF-8@euro" → "de_DE"; "C" and "POSIX" name no language.
std::string localeLanguagePart(std::string_view value) {
  // Cutting at the first dot or at sign drops both codeset and modifier. With neither present, cut
  // is npos and substr keeps the whole value.
  auto cut = value.find_first_of(".@");
  std::string part(value.substr(0, cut));
  if (part == "C" || part == "POSIX") return {};
  return part;
}

// The choice still takes effect for this run when it cannot be saved.
void storePreference(std::string_view code) {
  try {
    ZarnUserDefaults::standard().set(ZarnLanguage::defaultsKey, std::string(code));
  } catch (const std::exception&) {
  }
}

// Loading comes before the notice, so that observers asking for texts in the new language find its
// catalog already in the cache.
void announce(ZarnLanguage language) {
  ZarnLocalizationStore::shared().preloadIfNeeded(language);
  NotificationCenter::defaultCenter().post(zarnLanguageDidChange, language);
}

}  // namespace

// zhHant is case 36, so 37 rows are needed. This compares the count, not the order of the rows.
static_assert(kLanguages.size() == static_cast<std::size_t>(ZarnLanguage::zhHant) + 1);

std::string_view ZarnLanguage::code() const { return info(*this).code; }
std::string_view ZarnLanguage::nativeName() const { return info(*this).nativeName; }
std::string_view ZarnLanguage::englishName() const { return info(*this).englishName; }
bool ZarnLanguage::isRTL() const { return info(*this).rtl; }

// ZarnLocalizationStore::resolve tries the parent's catalog after the language's own and before
// English. Neither parent has a parent, so the chain ends after one step.
std::optional<ZarnLanguage> ZarnLanguage::fallbackParent() const {
  switch (value_) {
    case ptPT: return ZarnLanguage(ptBR);
    case zhHant: return ZarnLanguage(zhHans);
    default: return std::nullopt;
  }
}

std::string ZarnLanguage::shortCode() const {
  switch (value_) {
    case ptBR: return "PT";
    case ptPT: return "PT-PT";
    case zhHans: return "ZH";
    case zhHant: return "ZH-TW";
    default: return asciiUppercased(code());
  }
}

std::string ZarnLanguage::displayName() const {
  // English has the same name in both columns and shows it once; German becomes "Deutsch
  // (German)".
  if (equalsIgnoringASCIICase(nativeName(), englishName())) return std::string(nativeName());
  return std::string(nativeName()) + " (" + std::string(englishName()) + ")";
}

const std::vector<ZarnLanguage>& ZarnLanguage::allCases() {
  static const std::vector<ZarnLanguage> cases = [] {
    std::vector<ZarnLanguage> v;
    for (const auto& i : kLanguages) v.emplace_back(i.value);
    return v;
  }();
  return cases;
}

// Sorts a copy, so allCases keeps the table order. The result is built on the first call and then
// reused.
const std::vector<ZarnLanguage>& ZarnLanguage::sortedCases() {
  static const std::vector<ZarnLanguage> cases = [] {
    std::vector<ZarnLanguage> v = allCases();
    const ZarnNameOrder order;
    std::stable_sort(v.begin(), v.end(),
                     [&](ZarnLanguage a, ZarnLanguage b) { return order.less(a.englishName(), b.englishName()); });
    return v;
  }();
  return cases;
}

std::optional<ZarnLanguage> ZarnLanguage::fromRawValue(std::string_view code) {
  for (const auto& i : kLanguages)
    if (i.code == code) return ZarnLanguage(i.value);
  return std::nullopt;
}

// Goes from strict to loose: the whole code, then rules for Chinese, Portuguese and Norwegian,
// then the primary subtag. "de_DE" becomes "de-DE", equals no code and matches through "de". Bare
// "zh" and "pt" are not in the table, so the last step could not find them.
std::optional<ZarnLanguage> ZarnLanguage::match(std::string_view rawTag) {
  std::string tag(trimWhitespaceAndNewlines(rawTag));
  std::replace(tag.begin(), tag.end(), '_', '-');
  if (tag.empty()) return std::nullopt;
  for (const auto& i : kLanguages)
    if (equalsIgnoringASCIICase(i.code, tag)) return ZarnLanguage(i.value);

  const std::string lower = asciiLowercased(tag);
  if (lower == "zh" || lower.starts_with("zh-")) {
    // "zh_TW" arrives here as "zh-tw" and gives zhHant; "zh" and "zh-CN" have none of these marks
    // and give zhHans.
    bool traditional = lower.find("hant") != std::string::npos || lower.find("-tw") != std::string::npos ||
                       lower.find("-hk") != std::string::npos || lower.find("-mo") != std::string::npos;
    return ZarnLanguage(traditional ? zhHant : zhHans);
  }
  // Portugal needs an explicit "pt-pt" at the start; a bare "pt" or "pt-AO" gives ptBR.
  if (lower == "pt" || lower.starts_with("pt-")) return ZarnLanguage(lower.starts_with("pt-pt") ? ptPT : ptBR);
  // Bokmål also serves "no" and Nynorsk "nn". The added hyphen keeps out longer subtags that
  // merely begin with these letters.
  for (std::string_view norwegian : {"no", "nb", "nn"})
    if (lower == norwegian || lower.starts_with(std::string(norwegian) + "-")) return ZarnLanguage(nb);

  std::string primary = lower.substr(0, lower.find('-'));
  // "iw" and "in" are the withdrawn ISO 639 codes of Hebrew and Indonesian.
  if (primary == "iw") return ZarnLanguage(he);
  if (primary == "in") return ZarnLanguage(id);
  for (const auto& i : kLanguages)
    if (asciiLowercased(i.code) == primary) return ZarnLanguage(i.value);
  return std::nullopt;
}

ZarnLanguage ZarnLanguage::resolve(const std::vector<std::string>& tags) {
  // Unknown tags are passed over, so {"eo", "fr_CA"} gives fr, and an empty list gives English.
  for (const auto& tag : tags)
    if (auto language = match(tag)) return *language;
  return ZarnLanguage(en);
}

std::vector<std::string> ZarnLanguage::systemPreferredLanguages() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    // Unset and empty look the same to the caller, so an empty LC_ALL lets LC_MESSAGES decide.
    return v ? v : "";
  };
  // The messages locale is the first set of these, as for gettext.
  std::string messages;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    messages = env(name);
    if (!messages.empty()) break;
  }
  // With LANG=de_DE.UTF-8, LANGUAGE=de_AT::en and the LC variables unset, the list is de_AT, en,
  // de_DE: LANGUAGE entries first, empty ones dropped, the messages locale last.
  std::vector<std::string> list;
  std::string messagesLanguage = localeLanguagePart(messages);
  // gettext ignores LANGUAGE under the C locale; so do we.
  if (!messagesLanguage.empty()) {
    std::string_view languages = "";
    std::string languageVar = env("LANGUAGE");
    languages = languageVar;
    while (!languages.empty()) {
      auto colon = languages.find(':');
      auto entry = localeLanguagePart(languages.substr(0, colon));
      if (!entry.empty()) list.push_back(entry);
      if (colon == std::string_view::npos) break;
      languages.remove_prefix(colon + 1);
    }
    list.push_back(messagesLanguage);
  }
  return list;
}

ZarnLanguage ZarnLanguage::systemResolved() { return resolve(systemPreferredLanguages()); }

// A missing, unreadable or blank preference gives the "system" code. Other values come back
// trimmed but unchecked, so callers must expect codes that match rejects.
std::string ZarnLanguage::storedPreferenceCode() {
  std::optional<std::string> stored;
  try {
    stored = ZarnUserDefaults::standard().string(defaultsKey);
  } catch (const std::exception&) {
    // An unreadable preferences file means following the system, not failing.
  }
  if (!stored) return std::string(systemPreferenceCode);
  std::string trimmed(trimWhitespaceAndNewlines(*stored));
  return trimmed.empty() ? std::string(systemPreferenceCode) : trimmed;
}

bool ZarnLanguage::isFollowingSystem() {
  return equalsIgnoringASCIICase(storedPreferenceCode(), systemPreferenceCode);
}

ZarnLanguage ZarnLanguage::current() {
  std::string stored = storedPreferenceCode();
  if (!equalsIgnoringASCIICase(stored, systemPreferenceCode))
    if (auto language = match(stored)) return *language;
  return systemResolved();
}

void ZarnLanguage::setCurrent(ZarnLanguage language) {
  bool store;
  {
    // The depth is read under the lock, which is released before storing and announcing. While it
    // is above zero, the language is announced but the stored preference stays as it was.
    auto& guard = persistenceGuard();
    std::lock_guard lock(guard.lock);
    store = guard.suppressDepth < 1;
  }
  if (store) storePreference(language.code());
  announce(language);
}

void ZarnLanguage::setFollowSystem() {
  // Unlike setCurrent, this stores whatever the depth is, then announces the language the system
  // resolves to now.
  storePreference(systemPreferenceCode);
  announce(systemResolved());
}

void ZarnLanguage::applyFollowSystem(const std::function<void()>& action) {
  setFollowSystem();
  auto& guard = persistenceGuard();
  {
    // The lock must be free again before action runs, because setCurrent takes the same
    // non-recursive mutex.
    std::lock_guard lock(guard.lock);
    ++guard.suppressDepth;
  }
  // The destructor lowers the depth even when action throws; a depth left raised would keep later
  // choices from being stored.
  struct Lower {
    PersistenceGuard& guard;
    ~Lower() {
      std::lock_guard lock(guard.lock);
      guard.suppressDepth = std::max(0, guard.suppressDepth - 1);
    }
  } lower{guard};
  if (action) action();
}

std::ostream& operator<<(std::ostream& out, ZarnLanguage language) { return out << language.code(); }

Json languageToJSON(ZarnLanguage language) { return std::string(language.code()); }

ZarnLanguage languageFromJSON(const Json& json) {
  // A value that is not a string becomes an empty one and so follows the system.
  std::string raw = json.is_string() ? json.get<std::string>() : std::string();
  std::string trimmed = trimWhitespaceAndNewlines(raw);
  if (trimmed.empty() || equalsIgnoringASCIICase(trimmed, ZarnLanguage::systemPreferenceCode))
    return ZarnLanguage::systemResolved();
  if (auto exact = ZarnLanguage::fromRawValue(trimmed)) return *exact;
  if (auto matched = ZarnLanguage::match(trimmed)) return *matched;
  return ZarnLanguage::systemResolved();
}

ZarnLanguageSelection ZarnLanguageSelection::current() {
  // Asked first, because ZarnLanguage::current returns a plain language that does not tell whether
  // the system chose it.
  if (ZarnLanguage::isFollowingSystem()) return system();
  return explicitly(ZarnLanguage::current());
}

std::optional<ZarnLanguage> ZarnLanguageSelection::explicitLanguage() const {
  if (auto* language = std::get_if<ZarnLanguage>(&value_)) return *language;
  return std::nullopt;
}

ZarnLanguage ZarnLanguageSelection::resolvedLanguage() const {
  if (auto language = explicitLanguage()) return *language;
  return ZarnLanguage::systemResolved();
}

}  // namespace zarn

void nlohmann::adl_serializer<zarn::ZarnLanguage>::to_json(zarn::Json& json, zarn::ZarnLanguage language) {
  json = zarn::languageToJSON(language);
}
