#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/Localization/ZarnLanguage.h"

namespace zarn {

// What every caller of the credits gateway shares: its addresses, the header that names
// the app, the portal pages, and where a live balance from a gateway reply goes. Plain
// functions, safe from any thread; nothing is cached.
namespace ZarnCreditsGateway {

inline constexpr std::string_view defaultGatewayURL = "https://api.halvorn.com";
inline constexpr std::string_view defaultPortalURL = "https://account.halvorn.com";
// Named in the error texts, whatever portal a profile points at.
inline constexpr std::string_view portalHost = "account.halvorn.com";
inline constexpr std::string_view gatewayURLDefaultsKey = "com.halvorn.creditsGatewayURL";
inline constexpr std::string_view gatewayURLEnvironmentVariable = "HALVORN_API_URL";
inline constexpr std::string_view appHeaderName = "X-Brimly-App";
// The portal used when no profile names one: a setting, so tests and staging can move it.
inline constexpr std::string_view portalURLDefaultsKey = "com.halvorn.accountPortalURL";
inline constexpr std::string_view portalURLEnvironmentVariable = "HALVORN_ACCOUNT_PORTAL_URL";

// Override, then $HALVORN_API_URL, then the user default, each trimmed and the first
// non-empty one without leading and trailing "/"; else the built-in address.
std::string resolvedGatewayURL(const std::optional<std::string>& override = std::nullopt);
// The same order for the account portal's default base.
std::string resolvedPortalURL(const std::optional<std::string>& override = std::nullopt);
// "<app name>/<short version> Linux".
std::string currentAppHeader();
// Top-up and usage pages of a portal base; none when the result is no http(s) URL.
std::optional<std::string> topUpURL(std::string_view portalBase, ZarnLanguage language);
std::optional<std::string> budgetsURL(std::string_view portalBase, ZarnLanguage language);
// Only http and https addresses with a host are handed to a browser.
bool isBrowsableURL(std::string_view url);

// A live balance from a gateway reply (dollars, credits; either may be absent). The
// account store registers the sink; with none registered the report is dropped.
using LiveBalanceSink = std::function<void(std::optional<double> availableUSD, std::optional<double> creditsAvailable)>;
void setLiveBalanceSink(LiveBalanceSink sink);
void reportLiveBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable);

}  // namespace ZarnCreditsGateway

}  // namespace zarn
