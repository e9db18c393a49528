/*
 * Turns names into app identities and back. One macro list supplies both the lower-case raw values
 * and the list of cases. current() tries the names of a running app in turn, and resolve() reduces
 * each to a key that is looked up among the aliases and then the raw values.
 */
#include "ZarnKit/Design/ZarnAppIdentity.h"

#include <errno.h>

#include <utility>
#include <vector>

#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {



// Indexed by the enumerator's value, so the macro list must keep the order of the enumeration. The
// table is built once, on first use.
const std::array<std::string, ZarnAppIdentity::caseCount>& rawValues() {
  static const std::array<std::string, ZarnAppIdentity::caseCount> values{
#define ZARN_APP_RAW(name) asciiLowercased(#name),
      ZARN_APP_IDENTITIES(ZARN_APP_RAW)
#undef ZARN_APP_RAW
  };
  return values;
}

// Other spellings by which four of the apps are known.
const std::array<std::pair<std::string_view, ZarnAppIdentity>, 5> kAliases{{
    {"agentbrowser", ZarnAppIdentity::zarnAgentBrowser},
    {"zarnbrowser", ZarnAppIdentity::zarnAgentBrowser},
    {"zarnmemory", ZarnAppIdentity::zarnRam},
    {"zarnactivity", ZarnAppIdentity::zarnProcess},
    {"zarnsound", ZarnAppIdentity::zarnAudio},
}};

}  // namespace

// Only the process name is known here; it comes from the C library's global.
ZarnAppNames ZarnAppNames::ofProcess() { return {std::nullopt, std::nullopt, std::nullopt, program_invocation_short_name}; }

std::string_view ZarnAppIdentity::rawValue() const { return rawValues()[static_cast<std::size_t>(value_)]; }

std::optional<ZarnAppIdentity> ZarnAppIdentity::fromRawValue(std::string_view raw) {
  const auto& values = rawValues();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == raw) return ZarnAppIdentity(static_cast<Case>(i));
  return std::nullopt;
}

const std::array<ZarnAppIdentity, ZarnAppIdentity::caseCount>& ZarnAppIdentity::allCases() {
  static const std::array<ZarnAppIdentity, caseCount> cases{
#define ZARN_APP_VALUE(name) name,
      ZARN_APP_IDENTITIES(ZARN_APP_VALUE)
#undef ZARN_APP_VALUE
  };
  return cases;
}

std::optional<ZarnAppIdentity> ZarnAppIdentity::resolve(std::string_view name) {
  std::string_view last = name;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    // Skips empty pieces, so a trailing dot does no harm: "ZarnRam." still yields "ZarnRam".
    if (dot > start) pieces.push_back(name.substr(start, dot - start));
    start = dot + 1;
  }
  // The last piece decides, as in "a.b.ZarnRam". A name that is empty or only dots has no pieces
  // and is kept whole.
  if (!pieces.empty()) last = pieces.back();
  std::string key = lowercasedAlphanumerics(last);
  for (const auto& [alias, identity] : kAliases)
    if (alias == key) return identity;
  return fromRawValue(key);
}

std::optional<ZarnAppIdentity> ZarnAppIdentity::current(const ZarnAppNames& names) {
  // The order is the priority. A name that is present but resolves to nothing does not end the
  // search; the next one is tried.
  for (const auto& name : {names.bundleIdentifier, names.displayName, names.name,
                           std::optional<std::string>(names.processName)})
    if (name)
      if (auto identity = resolve(*name)) return identity;
  return std::nullopt;
}

}  // namespace zarn
