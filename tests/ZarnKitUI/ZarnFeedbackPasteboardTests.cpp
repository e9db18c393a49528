/*
 * Checks what ZarnFeedback takes from the clipboard as a screenshot and which page addresses it
 * passes to the browser. The clipboard tests put content on the application's real clipboard and
 * read it back through readScreenshotFromPasteboard, so each sets its own content first. The page
 * test routes URL opening to a catcher object and inspects what arrives there, so no browser
 * starts.
 */
#include "ZarnKitUI/ZarnFeedback.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace zarn {
namespace {

QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(ZarnFeedbackPasteboard, PNGIsTakenByteForByte) {
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(QColor(10, 20, 30));
  // Decoding and encoding again would lose these extra bytes, so equality below proves the PNG
  // data was passed through untouched.
  QByteArray png = pngOf(image) + QByteArray("trailing bytes stay");
  // The clipboard takes ownership of the mime data in setMimeData, so it is not deleted here.
  auto* data = new QMimeData;
  data->setData("image/png", png);
  QGuiApplication::clipboard()->setMimeData(data);
  auto shot = ZarnFeedback::readScreenshotFromPasteboard();
  ASSERT_TRUE(shot);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(shot->data.data()), qsizetype(shot->data.size())), png);
  EXPECT_EQ(shot->mimeType, "image/png");
  EXPECT_EQ(shot->id.size(), 36u);
  EXPECT_EQ(shot->filename.rfind("clipboard-", 0), 0u);
  EXPECT_EQ(shot->filename.substr(shot->filename.size() - 4), ".png");
}

TEST(ZarnFeedbackPasteboard, AnImageIsReencodedAndNothingGivesNone) {
  QImage image(5, 5, QImage::Format_RGB32);
  image.fill(QColor(200, 100, 50));
  QGuiApplication::clipboard()->setImage(image);
  auto shot = ZarnFeedback::readScreenshotFromPasteboard();
  ASSERT_TRUE(shot);
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(shot->data.data(), int(shot->data.size()), "PNG"));
  // PNG is lossless, so the colour must survive exactly even though the bytes are newly encoded.
  EXPECT_EQ(decoded.pixelColor(2, 2), QColor(200, 100, 50));

  QGuiApplication::clipboard()->clear();
  EXPECT_FALSE(ZarnFeedback::readScreenshotFromPasteboard());
  QGuiApplication::clipboard()->setText("text only");
  EXPECT_FALSE(ZarnFeedback::readScreenshotFromPasteboard());
}

// Catches what would be handed to the browser.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

TEST(ZarnFeedbackPage, OpensOnlyAcceptedPages) {
  UrlCatcher catcher;
  // All four schemes are caught, so an address accepted by mistake shows up as an extra entry in
  // the list. The slot is looked up by its name, "open".
  for (const char* scheme : {"http", "https", "file", "ftp"}) QDesktopServices::setUrlHandler(scheme, &catcher, "open");
  ZarnFeedback feedback;
  feedback.openInBrowser("ZarnTorrent", "1.4.2", "feature", "tr", "https://example.org/");
  feedback.openInBrowser("ZarnTorrent", "1.4.2", "feature", "en", "http://example.org");
  feedback.openInBrowser("ZarnTorrent", "1.4.2", "feature", "en", "file:///tmp");
  // Of the three calls only the https one gets through; the http and file addresses are dropped.
  ASSERT_EQ(catcher.urls.size(), 1);
  // The language "tr" selects the path, and the slash ending the base address is not doubled.
  EXPECT_EQ(catcher.urls[0].path(), "/tr/geri-bildirim");
  EXPECT_EQ(catcher.urls[0].host(), "example.org");
  EXPECT_TRUE(catcher.urls[0].query().startsWith("type=feature&source=desktop_app&os=Linux"));
  // Handlers are registered for the whole process, so they are removed before the catcher goes out
  // of scope.
  for (const char* scheme : {"http", "https", "file", "ftp"}) QDesktopServices::unsetUrlHandler(scheme);
}

}  // namespace
}  // namespace zarn

#include "ZarnFeedbackPasteboardTests.moc"
