#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Account/ZarnCreditsAccountManager.h"
#include "ZarnKit/Account/ZarnCreditsRecords.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/AsyncMutex.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnKit/Runtime/TaskHandle.h"

namespace zarn {

// What the interface shows of the credits account.
struct ZarnCreditsAccountState {
  bool isSignedIn = false;
  std::optional<ZarnCreditAccountProfile> profile;
  std::vector<ZarnGatewayAIProvider> activeAIProviders;
  bool isRefreshing = false;
  bool isSigningIn = false;
  bool isSavingBudget = false;
  std::optional<std::string> pendingConnectURL;
  std::optional<ZarnDeviceSignInStart> pendingDeviceSignIn;
  std::optional<WallTime> lastSyncedAt;
  std::optional<std::string> lastError;

  // The running app's name, `appName` standing for it (resolved by the caller).
  [[nodiscard]] std::string currentAppName(const std::string& runningAppName) const;
  [[nodiscard]] std::optional<ZarnAppBudgetStatus> currentAppBudget(const std::string& runningAppName) const;
  [[nodiscard]] std::vector<ZarnBudgetWarning> budgetWarnings() const;
  [[nodiscard]] ZarnCreditsHealthStatus healthStatus(const std::string& runningAppName) const;
  [[nodiscard]] bool hasWarningOrAlert(const std::string& runningAppName) const;
};

// The running app's name as the account knows it ("Halvorn" when none can be found).
std::string zarnCreditsRunningAppName();

// The account as the interface sees it. State changes on the store's strand only; each
// change goes to the observers (on that strand) as a copy, and `state()` may be read from
// any thread. Operations never throw: failures land in `lastError`.
class ZarnCreditsAccountStore : public Actor, public std::enable_shared_from_this<ZarnCreditsAccountStore> {
 public:
  struct Options {
    std::shared_ptr<Clock> clock;  // the device flow's sleeps and the sync times
    std::string runningAppName;    // empty: zarnCreditsRunningAppName()
  };
  ZarnCreditsAccountStore(Executor executor, std::shared_ptr<ZarnCreditsAccountManager> manager, Options options);
  static std::shared_ptr<ZarnCreditsAccountStore> create(Executor executor,
                                                         std::shared_ptr<ZarnCreditsAccountManager> manager,
                                                         Options options = {});

  using Observer = std::function<void(const ZarnCreditsAccountState&)>;
  void setObserver(Observer observer);
  [[nodiscard]] ZarnCreditsAccountState state() const;
  [[nodiscard]] const std::string& runningAppName() const { return appName_; }
  [[nodiscard]] const std::shared_ptr<ZarnCreditsAccountManager>& manager() const { return manager_; }

  Task<void> refresh();
  Task<void> refreshIfStale(double maxAgeSeconds);
  Task<bool> saveAppBudget(std::optional<std::string> app, std::optional<double> dailyLimitCredits,
                           std::optional<double> monthlyLimitCredits, std::optional<double> lowBalanceThresholdCredits);
  Task<bool> deleteAppBudget(std::optional<std::string> app);
  Task<bool> saveManualToken(std::string token);
  Task<void> signOut();
  Task<void> applyLiveBillingBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable);
  Task<void> cancelPendingSignIn();
  // Both return once the flow has started; it goes on in its own task.
  Task<void> startOneClickSignIn();
  Task<void> startDeviceSignIn();
  // Portal pages, opened through the manager's browser opener.
  Task<void> openBudgetsPage(ZarnLanguage language);
  Task<void> openTopUpPage(ZarnLanguage language);

  // Makes this store the one that live balances reported through
  // ZarnCreditsGateway::reportLiveBalance reach (from any thread).
  void receiveLiveBalances();

  // For tests and tools: whether a sign-in flow runs.
  [[nodiscard]] bool hasActiveSignIn() const;
  // For tests: how many sign-in flows have run to their end (superseded ones included).
  [[nodiscard]] std::uint64_t endedSignInFlows() const { return endedSignInFlows_.load(); }
  // For tests: how many refreshes wait for a running one to end.
  [[nodiscard]] int refreshesWaiting() const { return refreshesWaiting_.load(); }

  static constexpr double browserSignInTimeoutSeconds = 180;

 private:
  template <typename F>
  void change(F&& edit);
  void cancelSignInHere();
  void noteKeyringState();
  Task<void> refreshBody();
  Task<void> refreshOnce();
  Task<bool> budgetOperation(std::optional<std::string> app, std::function<Task<void>(std::string)> operation);
  Task<void> beginSignIn(bool device);
  Task<void> oneClickFlow(std::uint64_t id, std::string portalBase);
  Task<void> deviceFlow(std::uint64_t id);
  void endSignIn(std::uint64_t id, bool device);
  std::string portalBase() const;

  std::shared_ptr<ZarnCreditsAccountManager> manager_;
  std::shared_ptr<Clock> clock_;
  std::string appName_;
  ZarnCreditsAccountState state_;  // the strand's own copy
  mutable std::mutex publishedMutex_;
  ZarnCreditsAccountState published_;
  Observer observer_;
  TaskHandle activeSignInTask_;
  std::uint64_t activeSignInId_ = 0;
  std::uint64_t nextSignInId_ = 0;
  std::atomic<std::uint64_t> endedSignInFlows_{0};
  AsyncMutex refreshTurn_;
  std::uint64_t refreshesAsked_ = 0;    // on the strand
  std::uint64_t refreshesAnswered_ = 0;  // every refresh asked up to this one has read the account since
  std::atomic<int> refreshesWaiting_{0};
};

}  // namespace zarn
