/*
 * Builds the feedback page's address, opens it in the browser, and reads a picture from the
 * clipboard as a PNG screenshot. openInBrowser() relies on webFeedbackURL() giving an invalid URL
 * when there is no page to show.
 */
#include "ZarnKitUI/ZarnFeedback.h"

#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "ZarnKit/Foundation/Crypto.h"

namespace zarn {

QUrl ZarnFeedback::webFeedbackURL(const QString& appName, const QString& shortVersion, const QString& kind,
                                  const QString& languageCode, const QString& baseURL) const {
  // An unknown kind becomes feature and an unknown language en; an empty base URL is passed on as
  // no value.
  auto url = ZarnFeedbackService::webFeedbackURL(
      appName.toStdString(), {shortVersion.toStdString(), ""},
      ZarnFeedbackKind::fromRawValue(kind.toStdString()).value_or(ZarnFeedbackKind::feature),
      ZarnLanguage::fromRawValue(languageCode.toStdString()).value_or(ZarnLanguage::en),
      baseURL.isEmpty() ? std::nullopt : std::optional<std::string>(baseURL.toStdString()));
  // Strict parsing makes a malformed address invalid instead of repairing it, so the browser is
  // not opened with it.
  return url ? QUrl(QString::fromStdString(*url), QUrl::StrictMode) : QUrl();
}

void ZarnFeedback::openInBrowser(const QString& appName, const QString& shortVersion, const QString& kind,
                                 const QString& languageCode, const QString& baseURL) const {
  QUrl url = webFeedbackURL(appName, shortVersion, kind, languageCode, baseURL);
  if (url.isValid()) QDesktopServices::openUrl(url);
}

std::optional<ZarnFeedbackScreenshot> ZarnFeedback::readScreenshotFromPasteboard() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return std::nullopt;
  QByteArray png = data->data(QStringLiteral("image/png"));
  if (png.isEmpty()) {
    QImage image;
    if (data->hasImage()) image = qvariant_cast<QImage>(data->imageData());
    // TIFF bytes are decoded here only when Qt offered no usable image itself.
    if (image.isNull()) image.loadFromData(data->data(QStringLiteral("image/tiff")), "TIFF");
    if (image.isNull()) return std::nullopt;
    // Writes into the still empty png, so both paths share the return below.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
  }
  // Pictures read within the same second get the same file name.
  return ZarnFeedbackScreenshot{makeUUID(),
                                "clipboard-" + std::to_string(QDateTime::currentSecsSinceEpoch()) + ".png",
                                "image/png", Bytes(png.begin(), png.end())};
}

}  // namespace zarn
