/*
 * Keeps a logger that is made on first use and held until the name or directory changes. The
 * setters drop the held logger and announce the change; log() and currentLogFileName() both fetch
 * it through logger(), so without a name messages are dropped and the file name is empty.
 */
#include "ZarnKitUI/ZarnAppLoggerObject.h"

namespace zarn {

ZarnAppLoggerObject::ZarnAppLoggerObject(QObject* parent) : QObject(parent) {}

// The logger must not be null. appName_ is declared before logger_, so the name is read before the
// pointer is moved from; keep that field order.
ZarnAppLoggerObject::ZarnAppLoggerObject(std::shared_ptr<ZarnAppLogger> logger, QObject* parent)
    : QObject(parent), appName_(QString::fromStdString(logger->appName())), logger_(std::move(logger)) {}

void ZarnAppLoggerObject::setAppName(const QString& name) {
  if (appName_ == name) return;
  appName_ = name;
  logger_.reset();
  emit loggerChanged();
}

void ZarnAppLoggerObject::setDirectory(const QString& directory) {
  if (directory_ == directory) return;
  directory_ = directory;
  logger_.reset();
  emit loggerChanged();
}

std::shared_ptr<ZarnAppLogger> ZarnAppLoggerObject::logger() const {
  if (!logger_ && !appName_.isEmpty()) {
    if (directory_.isEmpty()) logger_ = ZarnAppLogger::shared(appName_.toStdString());
    else
      logger_ = std::make_shared<ZarnAppLogger>(appName_.toStdString(), std::filesystem::path(directory_.toStdString()),
                                                2 * 1024 * 1024, 5, nullptr);
  }
  return logger_;
}

QString ZarnAppLoggerObject::currentLogFileName() const {
  auto l = logger();
  return l ? QString::fromStdString(l->currentLogFileURL().filename().string()) : QString();
}

void ZarnAppLoggerObject::log(const QString& level, const QString& category, const QString& message) {
  auto l = logger();
  if (!l) return;
  // An unknown level is logged as info.
  l->log(logLevelFromRawValue(level.toStdString()).value_or(ZarnLogLevel::info), category.toStdString(),
         message.toStdString());
}

}  // namespace zarn
