#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zarn {

// What the user typed into the inspector's tabs, and the Files tab's remaining-only
// choice. It belongs to the inspector, not to a torrent: it survives switching tabs and
// torrents, and is never saved.
class InspectorInputState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString newTrackerURL READ newTrackerURL WRITE setNewTrackerURL NOTIFY newTrackerURLChanged)
  Q_PROPERTY(QString manualPeerEndpoint READ manualPeerEndpoint WRITE setManualPeerEndpoint NOTIFY manualPeerEndpointChanged)
  Q_PROPERTY(QString fileSearchQuery READ fileSearchQuery WRITE setFileSearchQuery NOTIFY fileSearchQueryChanged)
  Q_PROPERTY(bool showOnlyRemainingFiles READ showOnlyRemainingFiles WRITE setShowOnlyRemainingFiles NOTIFY showOnlyRemainingFilesChanged)

 public:
  using QObject::QObject;

  QString newTrackerURL() const { return newTrackerURL_; }
  void setNewTrackerURL(const QString& text);
  QString manualPeerEndpoint() const { return manualPeerEndpoint_; }
  void setManualPeerEndpoint(const QString& text);
  QString fileSearchQuery() const { return fileSearchQuery_; }
  void setFileSearchQuery(const QString& text);
  bool showOnlyRemainingFiles() const { return showOnlyRemainingFiles_; }
  void setShowOnlyRemainingFiles(bool remainingOnly);

  // The entry as typed (untrimmed), the field emptied: a submission clears it whatever
  // becomes of the text.
  Q_INVOKABLE QString takeManualPeerEndpoint();
  Q_INVOKABLE QString takeNewTrackerURL();

 signals:
  void newTrackerURLChanged();
  void manualPeerEndpointChanged();
  void fileSearchQueryChanged();
  void showOnlyRemainingFilesChanged();

 private:
  QString newTrackerURL_;
  QString manualPeerEndpoint_;
  QString fileSearchQuery_;
  bool showOnlyRemainingFiles_ = false;
};

}  // namespace zarn
