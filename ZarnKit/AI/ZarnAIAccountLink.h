#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ZarnKit/Runtime/Dispatcher.h"
#include "ZarnKit/Runtime/Task.h"

namespace zarn {

class ZarnCreditsAccountManager;

// What the AI client needs of the credits account, as functions, so tests and tools
// can stand in for the account. Every member may be empty: no token, the resolved
// gateway, no app header, no balance sink.
struct ZarnAIAccountLink {
  // The saved gateway token.
  std::function<Task<std::optional<std::string>>()> savedToken;
  // The gateway base URL in effect (no trailing "/"), read at each use.
  std::function<std::string()> gatewayURL;
  // "<app>/<version> <system>", sent as "X-Brimly-App".
  std::function<std::string()> appHeader;
  // Receives each live balance on `balanceDispatcher` (at once when it is empty).
  std::function<void(std::optional<double> availableUSD, std::optional<double> creditsAvailable)> applyLiveBalance;
  Dispatcher balanceDispatcher;

  // The base that `gatewayURL` gives, else the credits account's resolved gateway.
  [[nodiscard]] std::string resolvedGatewayURL() const;

  // The account of `manager`: its saved token and gateway, the running app's header,
  // and balances reported to the credits account store that receives live balances
  // (ZarnCreditsAccountStore::receiveLiveBalances).
  static std::shared_ptr<const ZarnAIAccountLink> forAccount(std::shared_ptr<ZarnCreditsAccountManager> manager);

  // The process-wide link: the shared account manager's, created on first use, until
  // a host sets another.
  static std::shared_ptr<const ZarnAIAccountLink> shared();
  static void setShared(std::shared_ptr<const ZarnAIAccountLink> link);
};

}  // namespace zarn
