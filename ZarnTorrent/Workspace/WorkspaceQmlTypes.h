/*
 * Registers types from the zarn namespace with QML from outside their own declarations: each empty
 * gadget names a foreign type, and the macros beside it set its QML name and how QML may use it.
 */
#pragma once

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/Common/WorkspacePresenter.h"

// The main window's view state, made by its views.
namespace zarn::qml {

struct WorkspacePresenterForeign {
  Q_GADGET
  QML_FOREIGN(zarn::WorkspacePresenter)
  QML_NAMED_ELEMENT(WorkspacePresenter)
};

struct WorkspaceDropStateForeign {
  Q_GADGET
  QML_FOREIGN(zarn::WorkspaceDropState)
  QML_NAMED_ELEMENT(WorkspaceDropState)
};

struct TorrentRowCardPresenterForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TorrentRowCardPresenter)
  QML_NAMED_ELEMENT(TorrentRowCardPresenter)
};

// QML can read and pass on these objects but not create them; the text is the error it reports on
// trying.
struct TorrentRowUIStateForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TorrentRowUIState)
  QML_NAMED_ELEMENT(TorrentRowUIState)
  QML_UNCREATABLE("Kept by the workspace per transfer")
};

// A value type, so its QML name must start with a lower-case letter.
struct TorrentRowCardLookForeign {
  Q_GADGET
  QML_FOREIGN(zarn::TorrentRowCardValue)
  QML_VALUE_TYPE(torrentRowCardValue)
};

struct WorkspaceTextsForeign {
  Q_GADGET
  QML_FOREIGN(zarn::WorkspaceTexts)
  QML_VALUE_TYPE(workspaceTexts)
};

}  // namespace zarn::qml
