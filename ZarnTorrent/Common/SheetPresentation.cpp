/*
 * Keeps a sheet's shown flag, changed on the object's own thread and signalled only on real
 * change.
 */
#include "ZarnTorrent/Common/SheetPresentation.h"

#include "ZarnTorrent/Common/QtThreadCheck.h"

namespace zarn {

void SheetPresentation::setPresented(bool presented) {
  requireOwnThread(this, "SheetPresentation.presented");
  if (presented == presented_) return;
  presented_ = presented;
  emit presentedChanged();
}

}  // namespace zarn
