#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "tests/support/TestSupport.h"

// What the sheets' suites reach outside QML: a view model over a fed engine, real
// .torrent files in a temporary folder, and the gallery folder for screenshots.
class SheetQuickSupport : public QObject {
  Q_OBJECT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel CONSTANT)
  Q_PROPERTY(QString galleryDir READ galleryDir CONSTANT)
  Q_PROPERTY(QUrl folder READ folder CONSTANT)
  // The default download folder, where the panels start.
  Q_PROPERTY(QUrl downloadsFolder READ downloadsFolder CONSTANT)

 public:
  SheetQuickSupport();
  ~SheetQuickSupport() override;

  zarn::TorrentViewModel* viewModel() const;
  QString galleryDir() const { return galleryDir_; }
  QUrl folder() const;
  QUrl downloadsFolder() const;
  // A folder `name` of files of these lengths and its .torrent; the .torrent's URL.
  Q_INVOKABLE QUrl makeTorrent(const QString& name, const QVariantList& lengths);
  // A plain file of `length` bytes in the temporary folder.
  Q_INVOKABLE QUrl makeFile(const QString& name, int length);

  // The registry answer for `address`: the feed document, or the failure text when
  // `document` is empty. Addresses not given fail with a 404.
  Q_INVOKABLE void scriptRegistry(const QString& address, const QString& document);
  // Remote installs and provider tests wait until answered from here.
  Q_INVOKABLE int pendingInstalls() const;
  Q_INVOKABLE void failPendingInstalls(const QString& message);
  Q_INVOKABLE int pendingProviderTests() const;
  Q_INVOKABLE void answerProviderTests(bool success, const QString& summary);

  // What assistive technology reads of `item` (accessibility on before the item exists).
  Q_INVOKABLE static void turnOnAccessibility();
  Q_INVOKABLE static QVariantMap accessibleOf(QObject* item);

  // Registers the instance as the QML singleton SheetTestSupport (module ZarnTorrentSheetTest).
  static void registerForQml();

 private:
  struct Fed;
  std::unique_ptr<Fed> fed_;
  zarn::test::TempDir dir_;
  QString galleryDir_;
};
