#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ZarnKit/Runtime/Dispatcher.h"
#include "ZarnKit/Runtime/Task.h"

namespace zarn {

// What the AI client needs of the credits account, handed in as functions so the
// account library plugs in without the AI library depending on it. Every member may
// be empty: no token, the built-in gateway, no app header, no balance sink.
struct ZarnAIAccountLink {
  // The saved gateway token, read on the account's own executor.
  std::function<Task<std::optional<std::string>>()> savedToken;
  // The gateway base URL in effect (no trailing "/"), read at each use.
  std::function<std::string()> gatewayURL;
  // "<app>/<version> <system>", sent as "X-Brimly-App".
  std::function<std::string()> appHeader;
  // Receives each live balance on `balanceDispatcher` (the main thread in the app).
  std::function<void(std::optional<double> availableUSD, std::optional<double> creditsAvailable)> applyLiveBalance;
  Dispatcher balanceDispatcher;

  // The gateway base that `gatewayURL` gives, else HALVORN_API_URL, else the built-in one.
  [[nodiscard]] std::string resolvedGatewayURL() const;

  // The process-wide link, empty until the host app sets it.
  static std::shared_ptr<const ZarnAIAccountLink> shared();
  static void setShared(std::shared_ptr<const ZarnAIAccountLink> link);
};

// Host name of the account portal, named in the credits texts.
inline constexpr const char* zarnAccountPortalHost = "halvorn.com";

}  // namespace zarn
