#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ZarnKit/Account/ZarnCreditsRecords.h"
#include "ZarnKit/Account/ZarnCreditsTokenStore.h"
#include "ZarnKit/Runtime/Task.h"

namespace zarn {

// Opens a URL in the user's browser; the desktop program hands in its own. Only http(s)
// URLs ever reach it.
using ZarnBrowserOpener = std::function<void(const std::string& url)>;

struct ZarnCreditsAccountManagerOptions {
  std::optional<std::filesystem::path> accountDirectory;
  std::optional<std::filesystem::path> legacyAccountDirectory;
  std::optional<std::string> gatewayURLOverride;
  ZarnCreditsKeyring keyring = ZarnCreditsKeyring::system();
  ZarnBrowserOpener openBrowser;
};

// The user's account with the credits gateway: the token (in the keyring, see
// ZarnCreditsTokenStore), every REST call and the sign-in flows. Stateless beyond its
// options: the token is read anew on every call, so one saved by another app counts at
// once. Its tasks may run on any executor; blocking work goes to the pool.
class ZarnCreditsAccountManager {
 public:
  explicit ZarnCreditsAccountManager(ZarnCreditsAccountManagerOptions options = {});
  static std::shared_ptr<ZarnCreditsAccountManager> shared();

  // The key of this gateway's token: "account-token " + the resolved gateway URL.
  [[nodiscard]] std::string tokenKey() const;
  [[nodiscard]] std::string gatewayURL() const;
  [[nodiscard]] bool keyringUnavailable() const { return tokens_.keyringUnavailable(); }
  [[nodiscard]] const ZarnCreditsAccountFiles& accountFiles() const { return tokens_.files(); }

  // Blocking forms, for callers already off any strand (the AI client's request thread).
  std::optional<std::string> savedTokenNow();
  void saveTokenNow(const std::string& token);
  void clearLocalTokenNow();

  Task<std::optional<std::string>> savedToken();
  Task<void> saveToken(std::string token);
  Task<void> clearLocalToken();

  Task<ZarnCreditAccountProfile> fetchProfile(std::optional<std::string> tokenOverride = std::nullopt);
  Task<std::optional<ZarnAppBudgetStatus>> saveAppBudget(std::string app, std::optional<double> dailyLimitCredits,
                                                         std::optional<double> monthlyLimitCredits,
                                                         std::optional<double> lowBalanceThresholdCredits,
                                                         std::optional<std::string> tokenOverride = std::nullopt);
  Task<void> deleteAppBudget(std::string app, std::optional<std::string> tokenOverride = std::nullopt);
  Task<ZarnGatewayAIModelsResponse> fetchAvailableAIProviders(std::optional<std::string> tokenOverride = std::nullopt);
  // Tells the gateway when it can, and always forgets the token here.
  Task<void> signOut();

  // Browser sign-in: PKCE, a loopback callback, then the code redeemed for a token that
  // is saved. `onConnectURLReady` gets the portal link before the browser opens;
  // `refreshStore`, when given, runs after the success page and before the browser's
  // connection closes. Cancelling the awaiting coroutine ends the wait at once.
  Task<std::string> startOneClickSignIn(std::string portalBase, double timeoutSeconds, bool openBrowser,
                                        std::function<Task<void>()> refreshStore,
                                        std::function<void(const std::string& connectURL)> onConnectURLReady);
  Task<std::string> redeemConnectCode(std::string code, std::string codeVerifier);
  Task<ZarnDeviceSignInStart> startDeviceSignIn(std::string clientName);
  Task<ZarnDevicePollResult> pollDeviceSignIn(std::string deviceCode);

  // Hands the URL to the browser opener only when it is http(s); false otherwise.
  bool openInBrowser(const std::string& url) const;

 private:
  ZarnCreditsAccountManagerOptions options_;
  ZarnCreditsTokenStore tokens_;
};

}  // namespace zarn
