#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "ZarnKit/Logging/ZarnAppLogger.h"

namespace zarn {

// A program's kit logger, for the views: the shared one of `appName`, or one writing to
// `directory` when that is given.
class ZarnAppLoggerObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnAppLogger)
  Q_PROPERTY(QString appName READ appName WRITE setAppName NOTIFY loggerChanged)
  Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY loggerChanged)
  Q_PROPERTY(QString currentLogFileName READ currentLogFileName NOTIFY loggerChanged)

 public:
  explicit ZarnAppLoggerObject(QObject* parent = nullptr);
  ZarnAppLoggerObject(std::shared_ptr<ZarnAppLogger> logger, QObject* parent);

  QString appName() const { return appName_; }
  void setAppName(const QString& name);
  QString directory() const { return directory_; }
  void setDirectory(const QString& directory);
  QString currentLogFileName() const;

  // "debug", "info", "warn" or "error".
  Q_INVOKABLE void log(const QString& level, const QString& category, const QString& message);

  std::shared_ptr<ZarnAppLogger> logger() const;

 signals:
  void loggerChanged();

 private:
  QString appName_;
  QString directory_;
  mutable std::shared_ptr<ZarnAppLogger> logger_;
};

}  // namespace zarn
