#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/ZarnAppLoggerObject.h"

namespace zarn {

// State and actions of the version-and-logs view: the level filter, the listed log
// entries (newest first), the release history and whether a copy was made.
class ZarnVersionLogsViewState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zarn::ZarnAppLoggerObject* logger READ logger WRITE setLogger NOTIFY inputsChanged)
  Q_PROPERTY(QString appName MEMBER appName_ NOTIFY inputsChanged)
  Q_PROPERTY(QString language MEMBER language_ NOTIFY inputsChanged)
  // Release records as their JSON objects, shown when the bundle has none.
  Q_PROPERTY(QVariantList fallbackReleases MEMBER fallbackReleases_ NOTIFY inputsChanged)
  Q_PROPERTY(QString selectedMinLevel READ selectedMinLevel WRITE setSelectedMinLevel NOTIFY selectedMinLevelChanged)
  Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
  Q_PROPERTY(QVariantList releases READ releases NOTIFY releasesChanged)
  Q_PROPERTY(bool copiedToast READ copiedToast NOTIFY copiedToastChanged)

 public:
  static constexpr std::size_t listLimit = 120;
  static constexpr std::size_t copyLimit = 250;

  explicit ZarnVersionLogsViewState(QObject* parent = nullptr);

  ZarnAppLoggerObject* logger() const { return logger_; }
  void setLogger(ZarnAppLoggerObject* logger);
  QString selectedMinLevel() const;
  // Stores the level, then lists the entries at or above it.
  void setSelectedMinLevel(const QString& level);
  QVariantList entries() const { return entries_; }
  QVariantList releases() const { return releases_; }
  bool copiedToast() const { return copied_; }

  // The time of day shown for a timestamp: up to 8 characters after the first "T",
  // or the first 8 when there is no "T".
  static QString timeOfDay(const QString& timestamp);

  Q_INVOKABLE void reloadAll();
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void copy();
  Q_INVOKABLE void revealFolder();
  Q_INVOKABLE void clear();

 signals:
  void inputsChanged();
  void selectedMinLevelChanged();
  void entriesChanged();
  void releasesChanged();
  void copiedToastChanged();

 private:
  QPointer<ZarnAppLoggerObject> logger_;
  QString appName_;
  QString language_ = QStringLiteral("en");
  QVariantList fallbackReleases_;
  ZarnLogLevel minLevel_ = ZarnLogLevel::debug;
  QVariantList entries_;
  QVariantList releases_;
  bool copied_ = false;
};

}  // namespace zarn
