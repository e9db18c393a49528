#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "ZarnKit/Account/ZarnCreditsAccountStore.h"
#include "ZarnKitUI/Models/KeyedListModel.h"

namespace zarn {

// Runs a store operation with the store held: its tasks may not outlive it, and the
// object that started one may go first.
template <typename T>
Task<T> whileStoreLives(std::shared_ptr<ZarnCreditsAccountStore> store, Task<T> task) {
  (void)store;
  co_return co_await std::move(task);
}

// A budget warning, keyed by its identity.
struct ZarnBudgetWarningItem {
  enum Role { Kind = KeyedListModel::FirstRowRole, Severity, App, Message, IsCritical };
  std::string id;
  QString kind;
  QString severity;
  QString app;
  QString message;
  bool isCritical = false;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const ZarnBudgetWarningItem&, const ZarnBudgetWarningItem&) = default;
};

// An active AI provider, keyed by its id.
struct ZarnAIProviderRow {
  enum Role { Name = KeyedListModel::FirstRowRole, Description, Status, PriceMultiplier, HoldUSD, Models };
  std::string id;
  QString name;
  QString description;
  QString status;
  double priceMultiplier = 0;
  double holdUSD = 0;
  QStringList models;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const ZarnAIProviderRow&, const ZarnAIProviderRow&) = default;
};

// The credits account store for the views: its published state, copied to the main
// thread on every change, and its operations. The host hands in its store; without one
// the object makes its own on first use (the gateway and account folder from the
// environment, pages opened in the desktop's browser). Either way the store is the one
// that live balances reported by the AI client reach.
class ZarnCreditsAccountModel : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnCreditsAccount)
  Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY stateChanged)
  Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY stateChanged)
  Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY stateChanged)
  Q_PROPERTY(bool isSavingBudget READ isSavingBudget NOTIFY stateChanged)
  Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY stateChanged)
  Q_PROPERTY(QString email READ email NOTIFY stateChanged)
  Q_PROPERTY(QString name READ name NOTIFY stateChanged)
  Q_PROPERTY(double availableMicros READ availableMicros NOTIFY stateChanged)
  Q_PROPERTY(double creditUnitMicros READ creditUnitMicros NOTIFY stateChanged)
  Q_PROPERTY(double creditsAvailable READ creditsAvailable NOTIFY stateChanged)
  Q_PROPERTY(double availableUSD READ availableUSD NOTIFY stateChanged)
  Q_PROPERTY(double heldMicros READ heldMicros NOTIFY stateChanged)
  Q_PROPERTY(double creditsHeld READ creditsHeld NOTIFY stateChanged)
  Q_PROPERTY(bool lowBalance READ lowBalance NOTIFY stateChanged)
  Q_PROPERTY(QString portalURL READ portalURL NOTIFY stateChanged)
  Q_PROPERTY(QString pendingConnectURL READ pendingConnectURL NOTIFY stateChanged)
  Q_PROPERTY(bool hasPendingDeviceSignIn READ hasPendingDeviceSignIn NOTIFY stateChanged)
  Q_PROPERTY(QString deviceUserCode READ deviceUserCode NOTIFY stateChanged)
  Q_PROPERTY(QString deviceVerificationURI READ deviceVerificationURI NOTIFY stateChanged)
  Q_PROPERTY(QDateTime lastSyncedAt READ lastSyncedAt NOTIFY stateChanged)
  Q_PROPERTY(QString lastError READ lastError NOTIFY stateChanged)
  Q_PROPERTY(HealthStatus healthStatus READ healthStatus NOTIFY stateChanged)
  Q_PROPERTY(bool hasWarningOrAlert READ hasWarningOrAlert NOTIFY stateChanged)
  Q_PROPERTY(QString currentAppName READ currentAppName NOTIFY stateChanged)
  // The running app's budget ({app, dailyLimitCredits, …}), empty without one.
  Q_PROPERTY(QVariantMap currentAppBudget READ currentAppBudget NOTIFY stateChanged)
  Q_PROPERTY(zarn::KeyedListModel* budgetWarnings READ budgetWarnings CONSTANT)
  Q_PROPERTY(zarn::KeyedListModel* activeAIProviders READ activeAIProviders CONSTANT)

 public:
  enum class HealthStatus { Disconnected, Healthy, Warning, Critical };
  Q_ENUM(HealthStatus)

  explicit ZarnCreditsAccountModel(QObject* parent = nullptr);
  ~ZarnCreditsAccountModel() override;

  // Before first use; the object observes the store from then on.
  void setStore(std::shared_ptr<ZarnCreditsAccountStore> store);
  const std::shared_ptr<ZarnCreditsAccountStore>& store();
  // The last state that reached the main thread.
  const ZarnCreditsAccountState& state() const { return state_; }
  const std::string& runningAppName() const;

  bool isSignedIn() const { return state_.isSignedIn; }
  bool isRefreshing() const { return state_.isRefreshing; }
  bool isSigningIn() const { return state_.isSigningIn; }
  bool isSavingBudget() const { return state_.isSavingBudget; }
  bool hasProfile() const { return state_.profile.has_value(); }
  QString email() const;
  QString name() const;
  double availableMicros() const;
  double creditUnitMicros() const;
  double creditsAvailable() const;
  double availableUSD() const;
  double heldMicros() const { return state_.profile ? double(state_.profile->heldMicros) : 0; }
  double creditsHeld() const { return state_.profile ? state_.profile->creditsHeld() : 0; }
  bool lowBalance() const;
  QString portalURL() const;
  QString pendingConnectURL() const;
  bool hasPendingDeviceSignIn() const { return state_.pendingDeviceSignIn.has_value(); }
  QString deviceUserCode() const;
  QString deviceVerificationURI() const;
  QDateTime lastSyncedAt() const;
  QString lastError() const;
  HealthStatus healthStatus() const;
  bool hasWarningOrAlert() const;
  QString currentAppName() const;
  QVariantMap currentAppBudget() const;
  KeyedRows<ZarnBudgetWarningItem>* budgetWarnings() const { return budgetWarnings_; }
  KeyedRows<ZarnAIProviderRow>* activeAIProviders() const { return activeAIProviders_; }

  static QVariantMap budgetMap(const ZarnAppBudgetStatus& budget);

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void refreshIfStale(double maxAgeSeconds);
  // NaN (or undefined from QML) for a limit leaves it unset. `done(bool)` reports success.
  Q_INVOKABLE void saveAppBudget(double dailyLimitCredits, double monthlyLimitCredits,
                                 double lowBalanceThresholdCredits);
  Q_INVOKABLE void deleteAppBudget();
  Q_INVOKABLE void saveManualToken(const QString& token);
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void cancelPendingSignIn();
  Q_INVOKABLE void startOneClickSignIn();
  Q_INVOKABLE void startDeviceSignIn();
  Q_INVOKABLE void openBudgetsPage(const QString& language);
  Q_INVOKABLE void openTopUpPage(const QString& language);
  // The profile's own portal page, only when it is http(s).
  Q_INVOKABLE void openPortal();

 signals:
  void stateChanged();
  // After refresh and refreshIfStale.
  void refreshed();
  void budgetSaved(bool ok);
  void budgetDeleted(bool ok);
  void tokenSaved(bool ok);

 private:
  template <typename T, typename F>
  void run(Task<T> task, F onValue);
  void receive(ZarnCreditsAccountState state);
  void publishLists();

  std::shared_ptr<ZarnCreditsAccountStore> store_;
  ZarnCreditsAccountState state_;
  KeyedRows<ZarnBudgetWarningItem>* budgetWarnings_;
  KeyedRows<ZarnAIProviderRow>* activeAIProviders_;
};

}  // namespace zarn
