#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <deque>

#include "ZarnTorrent/Common/SheetPresentation.h"

namespace zarn {

class TorrentViewModel;

// Whether the add sheet shows, and the link or file it opens with. Every road into the
// sheet reaches it through TorrentIntake::openAddSheet. A link or file handed over while
// the sheet shows waits, in the order received, and opens once the sheet has closed.
// The base named in full: QML's type registration finds a base of another module only so.
class AddTorrentSheetPresentation : public zarn::SheetPresentation {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")
  Q_PROPERTY(QString initialMagnet READ initialMagnet NOTIFY initialInputChanged)
  Q_PROPERTY(QUrl initialFileURL READ initialFileURL NOTIFY initialInputChanged)

 public:
  explicit AddTorrentSheetPresentation(TorrentViewModel& root);

  // Shows the sheet with `magnet` or `fileURL` (either may be empty); while it shows, a
  // link or file waits its turn (an empty request or one already shown or waiting adds
  // nothing).
  void present(const QString& magnet, const QUrl& fileURL);
  // How many links and files wait for the sheet.
  [[nodiscard]] std::size_t waiting() const { return waiting_.size(); }
  QString initialMagnet() const { return initialMagnet_; }
  QUrl initialFileURL() const { return initialFileURL_; }

 signals:
  void initialInputChanged();

 private:
  struct Input {
    QString magnet;
    QUrl fileURL;
    bool operator==(const Input&) const = default;
  };
  void show(const Input& input);
  void showNextWaiting();

  QString initialMagnet_;
  QUrl initialFileURL_;
  std::deque<Input> waiting_;
};

}  // namespace zarn
