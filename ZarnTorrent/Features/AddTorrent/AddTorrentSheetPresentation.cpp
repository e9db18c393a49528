#include "ZarnTorrent/Features/AddTorrent/AddTorrentSheetPresentation.h"

#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {

AddTorrentSheetPresentation::AddTorrentSheetPresentation(TorrentViewModel& root) : SheetPresentation(&root) {
  root.addSheet(TorrentViewModel::AddTorrentSheet, *this);
  connect(root.intake(), &TorrentIntake::addSheetRequested, this, &AddTorrentSheetPresentation::present);
}

void AddTorrentSheetPresentation::present(const QString& magnet, const QUrl& fileURL) {
  requireOwnThread(this, "AddTorrentSheetPresentation.initialInput");
  // What the sheet opens with is in place before it is shown.
  initialMagnet_ = magnet;
  initialFileURL_ = fileURL;
  emit initialInputChanged();
  setPresented(true);
}

}  // namespace zarn
