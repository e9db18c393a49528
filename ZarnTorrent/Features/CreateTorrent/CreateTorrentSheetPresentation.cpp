/*
 * Registers the create-torrent sheet with the view model and presents it each time
 * createSheetRequested is emitted.
 */
#include "ZarnTorrent/Features/CreateTorrent/CreateTorrentSheetPresentation.h"

#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {

CreateTorrentSheetPresentation::CreateTorrentSheetPresentation(TorrentViewModel& root) : SheetPresentation(&root) {
  root.addSheet(TorrentViewModel::CreateTorrentSheet, *this);
  connect(&root, &TorrentViewModel::createSheetRequested, this, [this] { setPresented(true); });
}

}  // namespace zarn
