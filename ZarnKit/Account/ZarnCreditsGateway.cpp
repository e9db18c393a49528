/*
 * Works out which gateway and portal addresses to use, builds the portal's page links and passes
 * live balances on to a registered sink. Addresses are resolved afresh on each call, so a changed
 * environment variable or user default takes effect on the next one. Page links are checked by
 * isBrowsableURL() before they are returned. The sink is the only state kept here, and one mutex
 * guards it.
 */
#include "ZarnKit/Account/ZarnCreditsGateway.h"

#include "ZarnKit/Foundation/CurlLibrary.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "ZarnKit/Feedback/ZarnFeedbackService.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Foundation/UserDefaults.h"
#include "ZarnKit/Versioning/ZarnAppVersion.h"

namespace zarn::ZarnCreditsGateway {
namespace {

std::string trimSlashes(std::string_view text) {
  auto first = text.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of('/');
  return std::string(text.substr(first, last - first + 1));
}

// Treats blank as absent, so that resolvedBase() moves on to its next source.
std::optional<std::string> nonBlank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = trimWhitespaceAndNewlines(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> environment(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy of the
  // name.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> pageURL(std::string_view portalBase, std::string_view path) {
  std::string url = trimSlashes(portalBase) + std::string(path);
  if (!isBrowsableURL(url)) return std::nullopt;
  return url;
}

// Created on first use, so a call made during another file's static initialization still finds it
// ready.
std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}
LiveBalanceSink& sinkSlot() {
  static LiveBalanceSink sink;
  return sink;
}

}  // namespace

namespace {

// Override, environment, user default, built-in: the first non-blank, without its slashes.
std::string resolvedBase(const std::optional<std::string>& override, std::string_view variable,
                         std::string_view defaultsKey, std::string_view builtIn) {
  auto chosen = nonBlank(override);
  if (!chosen) chosen = nonBlank(environment(variable));
  // The defaults are read only when neither the override nor the environment gave a value.
  if (!chosen) {
    try {
      chosen = nonBlank(ZarnUserDefaults::standard().string(defaultsKey));
    } catch (const std::exception&) {
      // An unreadable defaults file is no override.
    }
  }
  if (!chosen) return std::string(builtIn);
  return trimSlashes(*chosen);
}

}  // namespace

std::string resolvedGatewayURL(const std::optional<std::string>& override) {
  return resolvedBase(override, gatewayURLEnvironmentVariable, gatewayURLDefaultsKey, defaultGatewayURL);
}

std::string resolvedPortalURL(const std::optional<std::string>& override) {
  return resolvedBase(override, portalURLEnvironmentVariable, portalURLDefaultsKey, defaultPortalURL);
}

std::string currentAppHeader() {
  std::string name = ZarnFeedbackService::resolvedCurrentAppName(ZarnAppNames::ofProcess(), "Halvorn");
  return name + "/" + ZarnAppVersion::current().shortVersion + " Linux";
}

std::optional<std::string> topUpURL(std::string_view portalBase, ZarnLanguage language) {
  // Languages other than Turkish get the English page.
  return pageURL(portalBase, language == ZarnLanguage::tr ? "/kredi" : "/en/credits");
}

std::optional<std::string> budgetsURL(std::string_view portalBase, ZarnLanguage language) {
  return pageURL(portalBase, language == ZarnLanguage::tr ? "/kullanim" : "/en/usage");
}

bool isBrowsableURL(std::string_view text) {
  CurlURL url;
  if (!url.set(CURLUPART_URL, std::string(text))) return false;
  auto scheme = url.get(CURLUPART_SCHEME);
  auto host = url.get(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  // Schemes are case-insensitive, so "HTTPS" has to pass too.
  std::string s = asciiLowercased(*scheme);
  return s == "http" || s == "https";
}

// An empty function unregisters the current sink.
void setLiveBalanceSink(LiveBalanceSink sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

void reportLiveBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable) {
  LiveBalanceSink sink;
  {
    std::lock_guard lock(sinkMutex());
    // The sink is copied under the lock and called after its release, so it may itself call
    // setLiveBalanceSink() without deadlock. A sink replaced in between can still receive this one
    // report.
    sink = sinkSlot();
  }
  if (sink) sink(availableUSD, creditsAvailable);
}

}  // namespace zarn::ZarnCreditsGateway
