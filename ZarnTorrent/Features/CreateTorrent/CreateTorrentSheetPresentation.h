#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/Common/SheetPresentation.h"

namespace zarn {

class TorrentViewModel;

// Whether the create sheet shows; the menu bar and the toolbar ask for it through
// TorrentViewModel::openCreateSheet.
// The base named in full: QML's type registration finds a base of another module only so.
class CreateTorrentSheetPresentation : public zarn::SheetPresentation {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")

 public:
  explicit CreateTorrentSheetPresentation(TorrentViewModel& root);
};

}  // namespace zarn
