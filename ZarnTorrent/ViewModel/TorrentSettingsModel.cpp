/*
 * Makes the settings object a QObject child of the root view model, which deletes it.
 */
#include "ZarnTorrent/ViewModel/TorrentSettingsModel.h"

#include "ZarnTorrent/ViewModel/TorrentViewModel.h"

namespace zarn {

TorrentSettingsModel::TorrentSettingsModel(TorrentViewModel& root) : QObject(&root), root_(root) {}

void TorrentSettingsModel::refreshNetworkInterfaces(bool showFeedback) {}

}  // namespace zarn
