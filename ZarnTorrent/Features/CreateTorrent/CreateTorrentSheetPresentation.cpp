#include "ZarnTorrent/Features/CreateTorrent/CreateTorrentSheetPresentation.h"

#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {

CreateTorrentSheetPresentation::CreateTorrentSheetPresentation(TorrentViewModel& root) : SheetPresentation(&root) {
  connect(&root, &TorrentViewModel::createSheetRequested, this, [this] { setPresented(true); });
}

CreateTorrentSheetPresentation* CreateTorrentFeature::presentation(TorrentViewModel* root) const {
  return root ? root->feature<CreateTorrentSheetPresentation>() : nullptr;
}

}  // namespace zarn
