#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "ZarnKit/Feedback/ZarnFeedbackService.h"

namespace zarn {

// The feedback service's desktop side: the page in the browser and the clipboard image.
class ZarnFeedback : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // Empty when no page URL results (then nothing opens).
  Q_INVOKABLE QUrl webFeedbackURL(const QString& appName, const QString& shortVersion, const QString& kind,
                                  const QString& languageCode, const QString& baseURL) const;
  Q_INVOKABLE void openInBrowser(const QString& appName, const QString& shortVersion, const QString& kind,
                                 const QString& languageCode, const QString& baseURL) const;

  // The clipboard's image as PNG bytes: PNG data as it is, else any image it holds re-encoded.
  static std::optional<ZarnFeedbackScreenshot> readScreenshotFromPasteboard();
};

}  // namespace zarn
