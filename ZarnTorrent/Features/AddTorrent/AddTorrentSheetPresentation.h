#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/Common/SheetPresentation.h"

namespace zarn {

class TorrentViewModel;

// Whether the add sheet shows, and the link or file it opens with. Every road into the
// sheet reaches it through TorrentIntake::openAddSheet.
// The base named in full: QML's type registration finds a base of another module only so.
class AddTorrentSheetPresentation : public zarn::SheetPresentation {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")
  Q_PROPERTY(QString initialMagnet READ initialMagnet NOTIFY initialInputChanged)
  Q_PROPERTY(QUrl initialFileURL READ initialFileURL NOTIFY initialInputChanged)

 public:
  explicit AddTorrentSheetPresentation(TorrentViewModel& root);

  // Shows the sheet with `magnet` or `fileURL` (either may be empty).
  void present(const QString& magnet, const QUrl& fileURL);
  QString initialMagnet() const { return initialMagnet_; }
  QUrl initialFileURL() const { return initialFileURL_; }

 signals:
  void initialInputChanged();

 private:
  QString initialMagnet_;
  QUrl initialFileURL_;
};

}  // namespace zarn
