/*
 * Keeps one account state for the interface and changes it only on the store's strand: each edit
 * is applied to the strand's copy, published under a mutex for readers on other threads, then
 * handed to the observer. The public operations hop onto the strand, call the manager for keyring
 * and gateway work, and mostly finish with a refresh that reads the account anew. Refreshes take
 * turns through an async mutex and share results by number. At most one sign-in flow is current,
 * known by its id; a flow checks that id after waiting, so one that was replaced cannot write over
 * its successor's fields.
 */
#include "ZarnKit/Account/ZarnCreditsAccountStore.h"

#include <algorithm>
#include <cmath>

#include "ZarnKit/Account/ZarnCreditsError.h"
#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Feedback/ZarnFeedbackService.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"

namespace zarn {
namespace {

// Turns NaN and infinity into "absent", so a balance report holding nothing but such numbers is
// dropped by the caller's check for two empty values.
std::optional<double> finiteOrAbsent(std::optional<double> value) {
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

// A cancelled sign-in shows up either as a cancelled coroutine or as the account's own
// signInCancelled error, and both count here. The pointer must not be null, since rethrowing a
// null one is undefined; callers test for a failure first.
bool isSignInCancelled(const std::exception_ptr& error) {
  if (isCancellation(error)) return true;
  try {
    std::rethrow_exception(error);
  } catch (const ZarnCreditsError& e) {
    return e.kind() == ZarnCreditsError::Kind::signInCancelled;
  } catch (...) {
    return false;
  }
}

std::string text(std::string_view en, std::string_view tr) { return zarnText(en, tr, ZarnLanguage::current()); }

// Drops a task's result (the budget a save returns is not used).
template <typename T>
Task<void> voidTask(Task<T> task) {
  // The task is a by-value parameter, so this coroutine's frame owns it until it has finished.
  co_await std::move(task);
}

// Goes into `lastError` although the sign-in itself succeeded; it is a notice, not a failure.
std::string keyringMissingText() {
  return text("No system keyring: you stay signed in until the program quits.",
              "Sistem anahtarlığı yok: oturum program kapanana kadar sürer.");
}

// Long enough for any gateway, short enough that the sleep's nanoseconds fit.
constexpr std::int64_t kLongestInterval = 24 * 3600;

}  // namespace

std::string zarnCreditsRunningAppName() {
  return ZarnFeedbackService::resolvedCurrentAppName(ZarnAppNames::ofProcess(), "Halvorn");
}

// The name in the gateway's own budget record wins over the local one, so a budget saved without a
// name goes to the app the gateway already reports. An empty name there counts as none.
std::string ZarnCreditsAccountState::currentAppName(const std::string& runningAppName) const {
  if (profile && profile->currentAppBudget && !profile->currentAppBudget->app.empty())
    return profile->currentAppBudget->app;
  return runningAppName;
}

// The profile's current budget is taken as it is, without comparing names. Only without one is the
// list searched, ignoring ASCII case: "halvorn" finds "Halvorn". With duplicates the first entry
// wins.
std::optional<ZarnAppBudgetStatus> ZarnCreditsAccountState::currentAppBudget(const std::string& runningAppName) const {
  if (!profile) return std::nullopt;
  if (profile->currentAppBudget) return profile->currentAppBudget;
  if (profile->appBudgets) {
    std::string wanted = asciiLowercased(runningAppName);
    for (const auto& budget : *profile->appBudgets)
      if (asciiLowercased(budget.app) == wanted) return budget;
  }
  return std::nullopt;
}

std::vector<ZarnBudgetWarning> ZarnCreditsAccountState::budgetWarnings() const {
  if (!profile || !profile->budgetWarnings) return {};
  return *profile->budgetWarnings;
}

// The order of the checks is the order of severity: each critical cause is tested before the first
// warning cause, so a mild sign can't hide a grave one. For example, a daily ratio of 0.85 with
// credit left gives warning, but with availableMicros at 0 the answer is already critical. A
// missing ratio is passed over, and a ratio of exactly 0.8 counts as near the limit.
ZarnCreditsHealthStatus ZarnCreditsAccountState::healthStatus(const std::string& runningAppName) const {
  if (!isSignedIn || !profile) return ZarnCreditsHealthStatus::disconnected;
  if (profile->availableMicros <= 0) return ZarnCreditsHealthStatus::critical;
  auto budget = currentAppBudget(runningAppName);
  if (budget && budget->exceeded) return ZarnCreditsHealthStatus::critical;
  auto warnings = budgetWarnings();
  if (std::any_of(warnings.begin(), warnings.end(), [](const auto& w) { return w.isCritical(); }))
    return ZarnCreditsHealthStatus::critical;
  if (profile->lowBalance) return ZarnCreditsHealthStatus::warning;
  if (budget) {
    auto daily = budget->effectiveDailyRatio();
    auto monthly = budget->effectiveMonthlyRatio();
    if (budget->nearLimit || (daily && *daily >= 0.8) || (monthly && *monthly >= 0.8))
      return ZarnCreditsHealthStatus::warning;
  }
  if (!warnings.empty()) return ZarnCreditsHealthStatus::warning;
  return ZarnCreditsHealthStatus::healthy;
}

// Being disconnected is not an alert, so a signed-out account gives false.
bool ZarnCreditsAccountState::hasWarningOrAlert(const std::string& runningAppName) const {
  auto status = healthStatus(runningAppName);
  return status == ZarnCreditsHealthStatus::warning || status == ZarnCreditsHealthStatus::critical;
}

// A null clock means the system clock; handing one in lets the caller control the device flow's
// sleeps and the sync times.
ZarnCreditsAccountStore::ZarnCreditsAccountStore(Executor executor, std::shared_ptr<ZarnCreditsAccountManager> manager,
                                                 Options options)
    : Actor(std::move(executor)),
      manager_(std::move(manager)),
      clock_(options.clock ? std::move(options.clock) : systemClock()),
      appName_(options.runningAppName.empty() ? zarnCreditsRunningAppName() : std::move(options.runningAppName)) {}

// The store has to be owned by a shared_ptr: the sign-in flows lock `weak_from_this()` and return
// at once when that gives nothing.
std::shared_ptr<ZarnCreditsAccountStore> ZarnCreditsAccountStore::create(
    Executor executor, std::shared_ptr<ZarnCreditsAccountManager> manager, Options options) {
  return std::make_shared<ZarnCreditsAccountStore>(std::move(executor), std::move(manager), std::move(options));
}

// Replaces the earlier observer. The new one is not called here, so it first hears of the state at
// the next change; read `state()` for what holds now.
void ZarnCreditsAccountStore::setObserver(Observer observer) {
  std::lock_guard lock(publishedMutex_);
  observer_ = std::move(observer);
}

// Returns the published copy, never `state_`, which belongs to the strand and may be in the middle
// of an edit.
ZarnCreditsAccountState ZarnCreditsAccountStore::state() const {
  std::lock_guard lock(publishedMutex_);
  return published_;
}

bool ZarnCreditsAccountStore::hasActiveSignIn() const {
  std::lock_guard lock(publishedMutex_);
  return published_.isSigningIn;
}

// The one way to alter `state_`; call it on the strand. An edit that sets several fields is
// published as one step, so readers don't see it half done.
template <typename F>
void ZarnCreditsAccountStore::change(F&& edit) {
  edit(state_);
  Observer observer;
  {
    std::lock_guard lock(publishedMutex_);
    published_ = state_;
    observer = observer_;
  }
  // Called after the lock is released, on a copy of the function: an observer that calls `state()`
  // or `setObserver()` would otherwise block on a mutex its own thread holds.
  if (observer) observer(state_);
}

// Reads `state_`, so it belongs on the strand. The signed-in account's portal goes before the
// configured one.
std::string ZarnCreditsAccountStore::portalBase() const {
  return state_.profile ? state_.profile->portalUrl : ZarnCreditsGateway::resolvedPortalURL();
}

Task<void> ZarnCreditsAccountStore::refresh() {
  return onStrand([this]() -> Task<void> { co_await refreshBody(); });
}

// A refresh asked for while another runs may follow a change that one read too early
// (a top-up, a sign-in, a saved budget), so it waits for it and reads again. Everything
// asked meanwhile shares that one further read.
Task<void> ZarnCreditsAccountStore::refreshBody() {
  // Each request takes a number, which later tells whether a read that began after it has already
  // answered it.
  std::uint64_t asked = ++refreshesAsked_;
  AsyncMutex::Guard turn = refreshTurn_.tryLock();
  if (!turn.ownsLock()) {
    ++refreshesWaiting_;
    std::exception_ptr failure;
    try {
      turn = co_await refreshTurn_.lock();
    } catch (...) {
      // The failure is held back so that the waiting count goes down on both paths before the
      // error goes on.
      failure = std::current_exception();
    }
    --refreshesWaiting_;
    if (failure) std::rethrow_exception(failure);
  }
  // Another waiter's read began after this request was made, so its result is new enough and no
  // further call is needed.
  if (refreshesAnswered_ >= asked) co_return;
  // Noted before the read starts, because requests arriving during it may follow a change it
  // misses. Example: request 1 runs while 2 and 3 wait. It ends with answered = 1, so 2 takes the
  // turn, notes 3 and reads; then 3 finds 3 >= 3 and returns without a call.
  std::uint64_t answers = refreshesAsked_;
  co_await refreshOnce();
  refreshesAnswered_ = std::max(refreshesAnswered_, answers);
}

Task<void> ZarnCreditsAccountStore::refreshOnce() {
  change([](auto& s) { s.isRefreshing = true; });
  std::optional<std::string> token;
  try {
    token = co_await manager_->savedToken();
  } catch (...) {
  }
  // A keyring read that failed lands here too, and counts as having no token. The sync time is set
  // even so, because "signed out" is a fresh answer and `refreshIfStale` should not ask again each
  // time.
  if (!token) {
    change([&](auto& s) {
      s.isSignedIn = false;
      s.profile.reset();
      s.activeAIProviders.clear();
      s.lastSyncedAt = clock_->wallNow();
      s.lastError.reset();
      s.isRefreshing = false;
    });
    co_return;
  }
  std::optional<ZarnCreditAccountProfile> profile;
  std::exception_ptr failure;
  try {
    profile = co_await manager_->fetchProfile();
  } catch (...) {
    failure = std::current_exception();
  }
  // Only an unauthorized answer ends the signed-in state. After other failures, such as a lost
  // connection, the last known profile stays on show beside the error. `lastSyncedAt` is left
  // alone, so the next `refreshIfStale` still judges by the last good read.
  if (failure) {
    bool unauthorized = false;
    try {
      std::rethrow_exception(failure);
    } catch (const ZarnCreditsError& e) {
      unauthorized = e.kind() == ZarnCreditsError::Kind::unauthorized;
    } catch (...) {
    }
    std::string message = creditsErrorMessage(failure);
    change([&](auto& s) {
      if (unauthorized) {
        s.isSignedIn = false;
        s.profile.reset();
      }
      s.lastError = message;
      s.isRefreshing = false;
    });
    co_return;
  }
  bool inMemoryOnly = manager_->keyringUnavailable();
  change([&](auto& s) {
    s.profile = std::move(profile);
    s.isSignedIn = true;
    s.lastSyncedAt = clock_->wallNow();
    // Signed in without a keyring: say the session ends with the program.
    if (inMemoryOnly) s.lastError = keyringMissingText();
    else s.lastError.reset();
  });
  // The profile is already published at this point, so a slow or failing model list neither delays
  // the balance nor undoes the sign-in.
  try {
    auto models = co_await manager_->fetchAvailableAIProviders();
    change([&](auto& s) { s.activeAIProviders = std::move(models.providers); });
  } catch (...) {
    // The list keeps what it had.
  }
  change([](auto& s) { s.isRefreshing = false; });
}

Task<void> ZarnCreditsAccountStore::refreshIfStale(double maxAgeSeconds) {
  return onStrand([this, maxAgeSeconds]() -> Task<void> {
    // Unlike `refresh`, this does not queue behind a running read; that one will do.
    if (state_.isRefreshing) co_return;
    if (!state_.lastSyncedAt) co_return co_await refreshBody();
    std::chrono::duration<double> age = clock_->wallNow() - *state_.lastSyncedAt;
    // With a limit of 60 seconds, an age of 59.9 is fresh and 60 is not. The negated form also
    // refreshes when the limit is NaN, as each comparison with NaN is false.
    if (!(age.count() < maxAgeSeconds)) co_return co_await refreshBody();
    std::optional<std::string> token;
    try {
      token = co_await manager_->savedToken();
    } catch (...) {
    }
    // Even fresh data is read again when a token has appeared or gone since, for instance through
    // another app's sign-in or sign-out.
    if (token.has_value() != state_.isSignedIn) co_await refreshBody();
  });
}

Task<bool> ZarnCreditsAccountStore::budgetOperation(std::optional<std::string> app,
                                                    std::function<Task<void>(std::string)> operation) {
  // Test and set happen on the strand with no wait between them, so two saves can't both pass. The
  // second gets false at once and leaves `lastError` untouched.
  if (state_.isSavingBudget) co_return false;
  change([](auto& s) { s.isSavingBudget = true; });
  std::string name = app ? trimWhitespaceAndNewlines(*app) : std::string();
  if (name.empty()) name = state_.currentAppName(appName_);
  std::exception_ptr failure;
  try {
    co_await operation(name);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::string message = creditsErrorMessage(failure);
    change([&](auto& s) {
      s.lastError = message;
      s.isSavingBudget = false;
    });
    co_return false;
  }
  // Cleared before the refresh, not after it, so that an error or keyring notice from the refresh
  // stays visible. The result is still true then: it tells of the budget operation, not of the
  // read that follows.
  change([](auto& s) { s.lastError.reset(); });
  co_await refreshBody();
  change([](auto& s) { s.isSavingBudget = false; });
  co_return true;
}

Task<bool> ZarnCreditsAccountStore::saveAppBudget(std::optional<std::string> app, std::optional<double> daily,
                                                  std::optional<double> monthly, std::optional<double> threshold) {
  return onStrand([this, app = std::move(app), daily, monthly, threshold]() -> Task<bool> {
    std::function<Task<void>(std::string)> operation = [this, daily, monthly, threshold](std::string name) {
      return voidTask(manager_->saveAppBudget(std::move(name), daily, monthly, threshold));
    };
    co_return co_await budgetOperation(app, std::move(operation));
  });
}

Task<bool> ZarnCreditsAccountStore::deleteAppBudget(std::optional<std::string> app) {
  return onStrand([this, app = std::move(app)]() -> Task<bool> {
    std::function<Task<void>(std::string)> operation = [this](std::string name) {
      return manager_->deleteAppBudget(std::move(name));
    };
    co_return co_await budgetOperation(app, std::move(operation));
  });
}

Task<bool> ZarnCreditsAccountStore::saveManualToken(std::string token) {
  return onStrand([this, token = std::move(token)]() -> Task<bool> {
    std::string trimmed = trimWhitespaceAndNewlines(token);
    if (trimmed.empty()) {
      change([](auto& s) {
        s.lastError = text("Please paste a valid Halvorn token.", "Lütfen geçerli bir Halvorn jetonu yapıştırın.");
      });
      co_return false;
    }
    // Ends a waiting browser or device flow first, so the interface doesn't go on showing its link
    // or code beside the pasted token.
    cancelSignInHere();
    co_await manager_->saveToken(trimmed);
    co_await refreshBody();
    // The answer is what the refresh found, so a token the gateway refuses as unauthorized gives
    // false although it was saved.
    co_return state_.isSignedIn;
  });
}

Task<void> ZarnCreditsAccountStore::signOut() {
  return onStrand([this]() -> Task<void> {
    cancelSignInHere();
    try {
      co_await manager_->signOut();
    } catch (...) {
    }
    // Runs whether or not the manager's call failed: the interface shows signed out in either
    // case.
    change([&](auto& s) {
      s.isSignedIn = false;
      s.profile.reset();
      s.activeAIProviders.clear();
      s.lastSyncedAt = clock_->wallNow();
      s.lastError.reset();
    });
  });
}

Task<void> ZarnCreditsAccountStore::applyLiveBillingBalance(std::optional<double> usd, std::optional<double> credits) {
  return onStrand([this, usd = finiteOrAbsent(usd), credits = finiteOrAbsent(credits)]() -> Task<void> {
    if (!usd && !credits) co_return;
    change([&](auto& s) {
      if (s.profile) {
        s.profile = s.profile->updatingBalance(usd, credits);
      } else {
        // Dollars win when both values are given. Both forms lead to the same unit: 2.5 dollars
        // and 2500 credits each make 2'500'000 micros.
        std::int64_t micros = creditsMicrosFromAmount(usd ? *usd * 1'000'000.0 : *credits * 1000.0);
        ZarnCreditAccountProfile profile;
        profile.balanceMicros = profile.availableMicros = micros;
        profile.heldMicros = 0;
        profile.creditUnitMicros = 1000;
        // The line is 2 dollars: 1'990'000 micros is low, 2'000'000 is not.
        profile.lowBalance = micros < 2'000'000;
        profile.portalUrl = ZarnCreditsGateway::resolvedPortalURL();
        s.profile = std::move(profile);
      }
      s.isSignedIn = true;
      s.lastSyncedAt = clock_->wallNow();
    });
  });
}

void ZarnCreditsAccountStore::receiveLiveBalances() {
  std::weak_ptr<ZarnCreditsAccountStore> weak = weak_from_this();
  // The sink holds the store weakly, so being registered does not keep it alive; once it is gone,
  // reports are ignored. The work is spawned on the strand and detached, so the reporting thread
  // does not wait for it.
  ZarnCreditsGateway::setLiveBalanceSink([weak](std::optional<double> usd, std::optional<double> credits) {
    if (auto store = weak.lock())
      asio::co_spawn(store->strand(), store->applyLiveBillingBalance(usd, credits), asio::detached);
  });
}

// Must run on the strand. Setting the id to 0 disowns the flow: when it unwinds later, `endSignIn`
// finds another id and touches nothing, which is why the pending fields have to be cleared here.
void ZarnCreditsAccountStore::cancelSignInHere() {
  activeSignInTask_.cancel();
  activeSignInTask_ = {};
  activeSignInId_ = 0;
  change([](auto& s) {
    s.isSigningIn = false;
    s.pendingConnectURL.reset();
    s.pendingDeviceSignIn.reset();
  });
}

Task<void> ZarnCreditsAccountStore::cancelPendingSignIn() {
  return onStrand([this]() -> Task<void> {
    cancelSignInHere();
    co_return;
  });
}

void ZarnCreditsAccountStore::endSignIn(std::uint64_t id, bool device) {
  // Counted before the id check, so superseded flows are included.
  ++endedSignInFlows_;
  // A superseded flow leaves the one that replaced it alone.
  if (activeSignInId_ != id) return;
  activeSignInTask_ = {};
  activeSignInId_ = 0;
  change([device](auto& s) {
    s.isSigningIn = false;
    if (device) s.pendingDeviceSignIn.reset();
    else s.pendingConnectURL.reset();
  });
}

Task<void> ZarnCreditsAccountStore::startOneClickSignIn() { return beginSignIn(false); }

Task<void> ZarnCreditsAccountStore::beginSignIn(bool device) {
  return onStrand([this, device]() -> Task<void> {
    cancelSignInHere();
    change([](auto& s) {
      s.isSigningIn = true;
      s.lastError.reset();
    });
    // Ids start at 1 and are not reused, which leaves 0 free to mean that no flow is current.
    std::uint64_t id = ++nextSignInId_;
    activeSignInId_ = id;
    activeSignInTask_ = spawnTask(strand(), device ? deviceFlow(id) : oneClickFlow(id, portalBase()));
    co_return;
  });
}

Task<void> ZarnCreditsAccountStore::oneClickFlow(std::uint64_t id, std::string portal) {
  std::weak_ptr<ZarnCreditsAccountStore> weak = weak_from_this();
  auto self = weak.lock();
  if (!self) co_return;
  std::exception_ptr failure;
  try {
    auto strand = self->strand();
    std::function<void(const std::string&)> onLink = [weak, id, strand](const std::string& url) {
      // The link may be reported on another executor, so the change is posted to the strand. By
      // the time it runs the flow may have been cancelled or replaced, hence the second look at
      // the id.
      asio::post(strand, [weak, id, url] {
        if (auto store = weak.lock(); store && store->activeSignInId_ == id)
          store->change([&](auto& s) { s.pendingConnectURL = url; });
      });
    };
    std::function<Task<void>()> noRefresh;
    co_await self->manager_->startOneClickSignIn(portal, browserSignInTimeoutSeconds, true, std::move(noRefresh),
                                                 std::move(onLink));
    // Done before `endSignIn`, so `isSigningIn` stays true until the account has been read and the
    // interface doesn't flash a signed-out state in between.
    co_await self->refreshBody();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !isSignInCancelled(failure) && self->activeSignInId_ == id) {
    std::string message = creditsErrorMessage(failure);
    self->change([&](auto& s) { s.lastError = message; });
  }
  self->endSignIn(id, false);
}

Task<void> ZarnCreditsAccountStore::startDeviceSignIn() { return beginSignIn(true); }

Task<void> ZarnCreditsAccountStore::deviceFlow(std::uint64_t id) {
  std::weak_ptr<ZarnCreditsAccountStore> weak = weak_from_this();
  auto self = weak.lock();
  if (!self) co_return;
  // Ask this again after each `co_await`: while the flow waits, the strand is free to cancel it or
  // start another.
  auto active = [&] { return self->activeSignInId_ == id; };
  std::exception_ptr failure;
  try {
    auto start = co_await self->manager_->startDeviceSignIn(self->appName_);
    if (active()) self->change([&](auto& s) { s.pendingDeviceSignIn = start; });
    // The complete link is preferred, the plain one is the fallback. With neither browsable
    // nothing opens, but the flow goes on polling, as the user can approve by other means.
    if (ZarnCreditsGateway::isBrowsableURL(start.verificationURIComplete))
      self->manager_->openInBrowser(start.verificationURIComplete);
    else if (ZarnCreditsGateway::isBrowsableURL(start.verificationURI))
      self->manager_->openInBrowser(start.verificationURI);

    auto& clock = *self->clock_;
    // Keeps odd answers usable: an expiry of 0 becomes 60 seconds and an interval of 0 becomes 3,
    // so the loop neither ends before its first poll nor spins.
    auto deadline = clock.now() + std::chrono::seconds(std::clamp<std::int64_t>(start.expiresIn, 60, kLongestInterval));
    std::int64_t interval = std::clamp<std::int64_t>(start.interval, 3, kLongestInterval);
    bool ended = false;
    while (!ended && clock.now() < deadline) {
      co_await clock.sleepFor(std::chrono::seconds(interval));
      auto result = co_await self->manager_->pollDeviceSignIn(start.deviceCode);
      switch (result.kind) {
        case ZarnDevicePollResult::Kind::pending:
          break;
        case ZarnDevicePollResult::Kind::slowDown:
          // Adds 3 seconds, with 20 as the ceiling: starting from 5 the waits become 8, 11, 14,
          // 17, 20 and then stay at 20.
          interval = std::min<std::int64_t>(interval, 17) + 3;
          break;
        case ZarnDevicePollResult::Kind::denied:
          if (active())
            self->change([](auto& s) { s.lastError = text("Device connection was denied.", "Cihaz bağlantısı reddedildi."); });
          ended = true;
          break;
        case ZarnDevicePollResult::Kind::expired:
          if (active())
            self->change([](auto& s) { s.lastError = text("Device approval code expired.", "Onay kodunun süresi doldu."); });
          ended = true;
          break;
        case ZarnDevicePollResult::Kind::approved:
          // The code is used up, so it leaves the screen before the account is read, not after.
          if (active()) self->change([](auto& s) { s.pendingDeviceSignIn.reset(); });
          co_await self->refreshBody();
          ended = true;
          break;
      }
    }
    // Time ran out by the local clock without a final answer from the gateway; the user sees the
    // same text as for an expiry it reports.
    if (!ended && active())
      self->change([](auto& s) { s.lastError = text("Device approval code expired.", "Onay kodunun süresi doldu."); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !isCancellation(failure) && active()) {
    std::string message = creditsErrorMessage(failure);
    self->change([&](auto& s) { s.lastError = message; });
  }
  self->endSignIn(id, true);
}

Task<void> ZarnCreditsAccountStore::openBudgetsPage(ZarnLanguage language) {
  return onStrand([this, language]() -> Task<void> {
    // Runs on the strand because `portalBase` reads `state_`. Without a URL nothing opens.
    if (auto url = ZarnCreditsGateway::budgetsURL(portalBase(), language)) manager_->openInBrowser(*url);
    co_return;
  });
}

Task<void> ZarnCreditsAccountStore::openTopUpPage(ZarnLanguage language) {
  return onStrand([this, language]() -> Task<void> {
    if (auto url = ZarnCreditsGateway::topUpURL(portalBase(), language)) manager_->openInBrowser(*url);
    co_return;
  });
}

}  // namespace zarn
