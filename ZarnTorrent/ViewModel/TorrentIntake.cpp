/*
 * Makes the intake a QObject child of the root view model, which deletes it.
 */
#include "ZarnTorrent/ViewModel/TorrentIntake.h"

#include "ZarnTorrent/ViewModel/TorrentViewModel.h"

namespace zarn {

TorrentIntake::TorrentIntake(TorrentViewModel& root) : QObject(&root), root_(root) {}

void TorrentIntake::checkClipboardForMagnet() {}

}  // namespace zarn
