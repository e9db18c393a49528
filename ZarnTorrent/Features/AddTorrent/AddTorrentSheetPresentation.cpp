#include "ZarnTorrent/Features/AddTorrent/AddTorrentSheetPresentation.h"

#include <QTimer>

#include <algorithm>

#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {

AddTorrentSheetPresentation::AddTorrentSheetPresentation(TorrentViewModel& root) : SheetPresentation(&root) {
  root.addSheet(TorrentViewModel::AddTorrentSheet, *this);
  connect(root.intake(), &TorrentIntake::addSheetRequested, this, &AddTorrentSheetPresentation::present);
  connect(this, &SheetPresentation::presentedChanged, this, [this] {
    // After the closing sheet has gone, so the next one is built afresh.
    if (!presented() && !waiting_.empty()) QTimer::singleShot(0, this, &AddTorrentSheetPresentation::showNextWaiting);
  });
}

void AddTorrentSheetPresentation::present(const QString& magnet, const QUrl& fileURL) {
  requireOwnThread(this, "AddTorrentSheetPresentation.initialInput");
  const Input input{magnet, fileURL};
  if (!presented()) {
    show(input);
    return;
  }
  // The sheet shows what the user may be editing: what came meanwhile waits its turn.
  if (magnet.isEmpty() && fileURL.isEmpty()) return;
  if (input == Input{initialMagnet_, initialFileURL_}) return;
  if (std::find(waiting_.begin(), waiting_.end(), input) != waiting_.end()) return;
  waiting_.push_back(input);
}

void AddTorrentSheetPresentation::show(const Input& input) {
  // What the sheet opens with is in place before it is shown.
  initialMagnet_ = input.magnet;
  initialFileURL_ = input.fileURL;
  emit initialInputChanged();
  setPresented(true);
}

void AddTorrentSheetPresentation::showNextWaiting() {
  if (presented() || waiting_.empty()) return;
  const Input next = waiting_.front();
  waiting_.pop_front();
  show(next);
}

}  // namespace zarn
