/*
 * Mirrors the credits store's state on the main thread and offers it to QML as properties, two
 * keyed lists and invokable operations. The store's observer posts a copy of each reported state
 * to the main thread, where receive() keeps it, rebuilds the lists and then emits stateChanged;
 * the getters read that copy. Operations go the other way: run() starts a store task on the
 * blocking pool and hands its outcome to a callback, which in several cases emits a result signal.
 * The store comes from setStore(), or is made by the first call to store().
 */
#include "ZarnKitUI/Account/ZarnCreditsAccountModel.h"

#include <QDesktopServices>
#include <QUrl>

#include <cmath>
#include <unordered_set>

#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKitUI/Bridge/QtDispatcher.h"
#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnKitUI/ZarnQtSupport.h"

namespace zarn {

namespace {

QString optionalText(const std::optional<std::string>& text) { return text ? toQString(*text) : QString(); }
// An absent number becomes an invalid QVariant, which QML sees as undefined, so a view can tell
// "no cap" from a cap of 0.
QVariant optionalNumber(const std::optional<double>& value) { return value ? QVariant(*value) : QVariant(); }
// NaN and both infinities mean "not set", while 0 stays a real value: capOrNone(0) holds 0 and
// capOrNone(NaN) is empty.
std::optional<double> capOrNone(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The desktop's browser, always reached on the main thread.
void openOnMainThread(const std::string& url) {
  // The address is captured by value because the caller's string may be gone when the main thread
  // runs this. Strict mode rejects a malformed address instead of correcting it.
  qtMainThreadDispatcher()([url] { QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)); });
}

}  // namespace

QHash<int, QByteArray> ZarnBudgetWarningItem::roleNames() {
  // Delegates read a row by these names, and each role needs its case in data(), or it reads as
  // undefined. The id has no role: it serves as the row's key.
  return {{Kind, "kind"}, {Severity, "severity"}, {App, "app"}, {Message, "message"}, {IsCritical, "isCritical"}};
}

QVariant ZarnBudgetWarningItem::data(int role) const {
  switch (role) {
    case Kind: return kind;
    case Severity: return severity;
    case App: return app;
    case Message: return message;
    case IsCritical: return isCritical;
    default: return {};
  }
}

QHash<int, QByteArray> ZarnAIProviderRow::roleNames() {
  return {{Name, "name"},
          {Description, "description"},
          {Status, "status"},
          {PriceMultiplier, "priceMultiplier"},
          {HoldUSD, "holdUSD"},
          {Models, "models"}};
}

QVariant ZarnAIProviderRow::data(int role) const {
  switch (role) {
    case Name: return name;
    case Description: return description;
    case Status: return status;
    case PriceMultiplier: return priceMultiplier;
    case HoldUSD: return holdUSD;
    case Models: return models;
    default: return {};
  }
}

// Both list objects are children of this one, so Qt deletes them with it. They are never replaced,
// which the CONSTANT properties rely on; only their rows change.
ZarnCreditsAccountModel::ZarnCreditsAccountModel(QObject* parent)
    : QObject(parent),
      budgetWarnings_(new KeyedRows<ZarnBudgetWarningItem>(this)),
      activeAIProviders_(new KeyedRows<ZarnAIProviderRow>(this)) {}

ZarnCreditsAccountModel::~ZarnCreditsAccountModel() {
  // The store is shared and may outlive this object, so its observer is removed here.
  if (store_) store_->setObserver({});
}

void ZarnCreditsAccountModel::setStore(std::shared_ptr<ZarnCreditsAccountStore> store) {
  // The old store must stop reporting before the pointer moves on, or its states would mix with
  // those of the new one. Passing null only detaches: state_ and the lists keep their last
  // content, and the next store() call makes a new store.
  if (store_) store_->setObserver({});
  store_ = std::move(store);
  if (!store_) return;
  store_->receiveLiveBalances();
  // The dispatcher drops work once this object is gone, so `this` is touched only while
  // it lives, and only on the main thread.
  Dispatcher mainThread = qtDispatcherFor(this);
  // The state is captured by copy, since the posted work may run after the observer's reference
  // has ended.
  store_->setObserver([mainThread, self = this](const ZarnCreditsAccountState& state) {
    mainThread([self, state] { self->receive(state); });
  });
  // Takes over the state the store already has, so the getters need not wait for its next change.
  receive(store_->state());
}

const std::shared_ptr<ZarnCreditsAccountStore>& ZarnCreditsAccountModel::store() {
  // Creation goes through setStore(), so a store made here is observed like one handed in. That
  // also emits stateChanged, so getters used in bindings should not call store().
  if (!store_) {
    ZarnCreditsAccountManagerOptions options;
    options.openBrowser = &openOnMainThread;
    auto manager = std::make_shared<ZarnCreditsAccountManager>(std::move(options));
    setStore(ZarnCreditsAccountStore::create(blockingPool().get_executor(), std::move(manager)));
  }
  return store_;
}

const std::string& ZarnCreditsAccountModel::runningAppName() const {
  // Read without making the store: the views ask while they evaluate bindings.
  static const std::string fallback = zarnCreditsRunningAppName();
  // The fallback name is worked out once, on the first call, and being static it keeps the
  // returned reference valid.
  return store_ ? store_->runningAppName() : fallback;
}

void ZarnCreditsAccountModel::receive(ZarnCreditsAccountState state) {
  // The order matters: bindings re-evaluate on stateChanged, so the state and both lists must be
  // new by then.
  state_ = std::move(state);
  publishLists();
  emit stateChanged();
}

// Callers build the task from store() and this passes store() again: the first call has already
// made the store if needed, so both are the same one. The shared pointer travels inside the
// wrapping coroutine and keeps the store alive until the task ends, even if this object goes
// first.
template <typename T, typename F>
void ZarnCreditsAccountModel::run(Task<T> task, F onValue) {
  startOnExecutor(this, blockingPool().get_executor(), whileStoreLives(store(), std::move(task)), std::move(onValue));
}

QString ZarnCreditsAccountModel::email() const { return state_.profile ? optionalText(state_.profile->email) : QString(); }
QString ZarnCreditsAccountModel::name() const { return state_.profile ? optionalText(state_.profile->name) : QString(); }
double ZarnCreditsAccountModel::availableMicros() const {
  return state_.profile ? double(state_.profile->availableMicros) : 0;
}
double ZarnCreditsAccountModel::creditUnitMicros() const {
  // The fallback is 1000 and not 0, so dividing by the unit stays defined while there is no
  // profile.
  return state_.profile ? double(state_.profile->creditUnitMicros) : 1000;
}
double ZarnCreditsAccountModel::creditsAvailable() const {
  return state_.profile ? state_.profile->creditsAvailable() : 0;
}
double ZarnCreditsAccountModel::availableUSD() const { return state_.profile ? state_.profile->availableUSD() : 0; }
bool ZarnCreditsAccountModel::lowBalance() const { return state_.profile && state_.profile->lowBalance; }
QString ZarnCreditsAccountModel::portalURL() const { return state_.profile ? toQString(state_.profile->portalUrl) : QString(); }
QString ZarnCreditsAccountModel::pendingConnectURL() const { return optionalText(state_.pendingConnectURL); }
QString ZarnCreditsAccountModel::deviceUserCode() const {
  return state_.pendingDeviceSignIn ? toQString(state_.pendingDeviceSignIn->userCode) : QString();
}
QString ZarnCreditsAccountModel::deviceVerificationURI() const {
  return state_.pendingDeviceSignIn ? toQString(state_.pendingDeviceSignIn->verificationURI) : QString();
}
QDateTime ZarnCreditsAccountModel::lastSyncedAt() const {
  if (!state_.lastSyncedAt) return {};
  // Ticks finer than a millisecond are cut off, so 1.9996 s becomes 1999 ms. Without a sync the
  // method returns an invalid QDateTime.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(state_.lastSyncedAt->time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms);
}
QString ZarnCreditsAccountModel::lastError() const { return optionalText(state_.lastError); }

ZarnCreditsAccountModel::HealthStatus ZarnCreditsAccountModel::healthStatus() const {
  // Mapped name by name, so the numbering of the two enums may differ. With no default case, a
  // compiler can warn when the store's enum gains a value; the return after the switch covers
  // values outside the four.
  switch (state_.healthStatus(runningAppName())) {
    case ZarnCreditsHealthStatus::disconnected: return HealthStatus::Disconnected;
    case ZarnCreditsHealthStatus::healthy: return HealthStatus::Healthy;
    case ZarnCreditsHealthStatus::warning: return HealthStatus::Warning;
    case ZarnCreditsHealthStatus::critical: return HealthStatus::Critical;
  }
  return HealthStatus::Disconnected;
}

bool ZarnCreditsAccountModel::hasWarningOrAlert() const { return state_.hasWarningOrAlert(runningAppName()); }
QString ZarnCreditsAccountModel::currentAppName() const { return toQString(state_.currentAppName(runningAppName())); }

QVariantMap ZarnCreditsAccountModel::budgetMap(const ZarnAppBudgetStatus& b) {
  return {{"app", toQString(b.app)},
          {"dailyLimitCredits", optionalNumber(b.dailyLimitCredits)},
          {"monthlyLimitCredits", optionalNumber(b.monthlyLimitCredits)},
          {"spentTodayCredits", b.spentTodayCredits},
          {"spentMonthCredits", b.spentMonthCredits},
          {"dailyRatio", optionalNumber(b.effectiveDailyRatio())},
          {"monthlyRatio", optionalNumber(b.effectiveMonthlyRatio())},
          {"nearLimit", b.nearLimit},
          {"exceeded", b.exceeded},
          {"lowBalanceThresholdCredits", optionalNumber(b.lowBalanceThresholdCredits)}};
}

QVariantMap ZarnCreditsAccountModel::currentAppBudget() const {
  auto budget = state_.currentAppBudget(runningAppName());
  return budget ? budgetMap(*budget) : QVariantMap();
}

void ZarnCreditsAccountModel::publishLists() {
  std::vector<ZarnBudgetWarningItem> warnings;
  std::unordered_set<std::string> seen;
  for (const auto& w : state_.budgetWarnings()) {
    // The gateway may repeat a warning word for word: it shows once.
    std::string id = w.id();
    // insert() reports false for an id already seen, so the first occurrence wins and the order of
    // the state is kept.
    if (!seen.insert(id).second) continue;
    // The set holds its own copy of the id, so moving this one into the row does not disturb the
    // check.
    warnings.push_back({std::move(id), toQString(w.kind), toQString(w.severity), optionalText(w.app),
                        toQString(w.message), w.isCritical()});
  }
  budgetWarnings_->publish(std::move(warnings));

  std::vector<ZarnAIProviderRow> providers;
  // The set is reused for the providers; without clearing it, a provider whose id equals a
  // warning's id would be dropped.
  seen.clear();
  for (const auto& p : state_.activeAIProviders) {
    // Only the id is compared, so a second provider with the same id is left out even if its other
    // fields differ.
    if (!seen.insert(p.id).second) continue;
    QStringList models;
    for (const auto& m : p.models) models << toQString(m);
    providers.push_back(
        {p.id, toQString(p.name), toQString(p.description), toQString(p.status), p.priceMultiplier, p.holdUSD, models});
  }
  activeAIProviders_->publish(std::move(providers));
}

void ZarnCreditsAccountModel::refresh() {
  // refreshed() carries no success flag, unlike budgetSaved() and the other result signals.
  run(store()->refresh(), [this] { emit refreshed(); });
}

void ZarnCreditsAccountModel::refreshIfStale(double maxAgeSeconds) {
  run(store()->refreshIfStale(maxAgeSeconds), [this] { emit refreshed(); });
}

void ZarnCreditsAccountModel::saveAppBudget(double daily, double monthly, double lowBalanceThreshold) {
  // Each value is checked on its own: (50, NaN, NaN) sends a daily cap of 50 and leaves the
  // monthly cap and the threshold unset.
  run(store()->saveAppBudget(std::nullopt, capOrNone(daily), capOrNone(monthly), capOrNone(lowBalanceThreshold)),
      [this](bool ok) { emit budgetSaved(ok); });
}

void ZarnCreditsAccountModel::deleteAppBudget() {
  run(store()->deleteAppBudget(std::nullopt), [this](bool ok) { emit budgetDeleted(ok); });
}

void ZarnCreditsAccountModel::saveManualToken(const QString& token) {
  run(store()->saveManualToken(token.toStdString()), [this](bool ok) { emit tokenSaved(ok); });
}

// This and the next three operations ignore completion; whatever they change reaches the views
// through the observed state.
void ZarnCreditsAccountModel::signOut() { run(store()->signOut(), [] {}); }
void ZarnCreditsAccountModel::cancelPendingSignIn() { run(store()->cancelPendingSignIn(), [] {}); }
void ZarnCreditsAccountModel::startOneClickSignIn() { run(store()->startOneClickSignIn(), [] {}); }
void ZarnCreditsAccountModel::startDeviceSignIn() { run(store()->startDeviceSignIn(), [] {}); }

void ZarnCreditsAccountModel::openBudgetsPage(const QString& language) {
  // An unknown language code falls back to English.
  run(store()->openBudgetsPage(ZarnLanguage::fromRawValue(language.toStdString()).value_or(ZarnLanguage::en)), [] {});
}

void ZarnCreditsAccountModel::openTopUpPage(const QString& language) {
  run(store()->openTopUpPage(ZarnLanguage::fromRawValue(language.toStdString()).value_or(ZarnLanguage::en)), [] {});
}

void ZarnCreditsAccountModel::openPortal() {
  // The profile is tested first, so without one nothing opens and no store is made. The manager is
  // called directly, not through run().
  if (state_.profile) store()->manager()->openInBrowser(state_.profile->portalUrl);
}

}  // namespace zarn
