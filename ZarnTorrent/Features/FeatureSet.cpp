/*
 * Builds one model per feature on the heap and drops the pointers, because each object is handed
 * the root that takes it as a child; a second call would put a second set beside the first.
 */
#include "ZarnTorrent/Features/FeatureSet.h"

#include "ZarnTorrent/Features/AddTorrent/AddTorrentSheetPresentation.h"
#include "ZarnTorrent/Features/CreateTorrent/CreateTorrentSheetPresentation.h"
#include "ZarnTorrent/Features/Inspector/TorrentInspectorActions.h"
#include "ZarnTorrent/Features/Plugins/TorrentPluginsModel.h"
#include "ZarnTorrent/Features/RSS/TorrentRSSModel.h"
#include "ZarnTorrent/Features/Settings/TorrentSettingsModel.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {

void makeFeatureModels(TorrentViewModel& root) {
  new TorrentSettingsModel(root);
  new TorrentPluginsModel(root);
  new TorrentRSSModel(root);
  new TorrentInspectorActions(root);
  new AddTorrentSheetPresentation(root);
  new CreateTorrentSheetPresentation(root);
}

}  // namespace zarn
