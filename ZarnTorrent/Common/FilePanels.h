#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <filesystem>

#include "ZarnTorrent/Common/TorrentIntake.h"

namespace zarn {

// The open, save and folder panels are Qt Quick's own dialogs. Each panel view calls
// adopt() once it shows; the panel it draws is then set right where its defaults fail:
// - a name typed into a save panel names a file in the folder shown (a name, a name with
//   a subfolder, "~/…" or an absolute path), and Return there saves as the button does;
// - "/" or "~" typed while no field has the keys opens the location field with it;
// - a folder panel accepts the folder it shows unless a folder in it is picked (entering
//   a folder picked its first subfolder, and an empty one left the button grey);
// - the current-folder bar lies on the panel's dark ground (its own was white, under the
//   palette's light text).
class FilePanels : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // `dialog`: a FileDialog or FolderDialog that has opened. Adopting twice changes nothing.
  Q_INVOKABLE void adopt(QObject* dialog);

  // The file a name typed into a save panel showing `folder` names; empty for no name.
  static QUrl typedFile(const QString& typed, const QUrl& folder);
  // The location field's text when `typed` opens it: "/" itself, "~" the home folder.
  static QString locationStart(const QString& typed);
};

// A save panel's answer as the program will write it (its type added where the name was
// typed without it, as SavePanelRequests does) and whether something is there already,
// looked at off the Qt thread: Qt's panel asks nothing before replacing a file, and it
// never saw the name with its type.
class SaveTarget : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The types the panel saves (".torrent"); the first is added to a name without any.
  Q_PROPERTY(QStringList extensions READ extensions WRITE setExtensions NOTIFY extensionsChanged)

 public:
  using QObject::QObject;

  [[nodiscard]] QStringList extensions() const { return extensions_; }
  void setExtensions(const QStringList& extensions);

  // Answers through checked(); an answer that names no local file comes back as it is.
  Q_INVOKABLE void check(const QUrl& answer);

  // Whether writing `file` would replace what is there: a file or a link. A folder is no
  // such thing (the write fails and says so), nor is a missing or unreadable entry.
  static bool wouldReplace(const std::filesystem::path& file);

 signals:
  void extensionsChanged();
  // `file` as it will be written, its `name` and `folder`, and whether it replaces one.
  void checked(const QUrl& file, const QString& name, const QUrl& folder, bool replaces);

 private:
  QStringList extensions_;
};

// Opens a panel where every open and folder panel starts (TorrentIntake): found() brings
// the folder, looked at off the Qt thread, for the panel to open in.
class PanelStart : public QObject {
  Q_OBJECT
  QML_ELEMENT

 public:
  using QObject::QObject;

  Q_INVOKABLE void find(zarn::TorrentIntake* intake);

 signals:
  void found(const QUrl& folder);
};

// What adopt() leaves on one drawn panel: a child of it, so it goes with the panel.
class FilePanelTuner : public QObject {
  Q_OBJECT

 public:
  FilePanelTuner(QObject* dialog, QObject* panel, QQuickItem* frame);

  // The panel opened (again).
  void shown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void nameTyped();
  void nameEdited();
  void nameAccepted();
  void folderEntered();

 private:
  enum class Kind { open, save, folder };
  void openLocation(const QString& typed);
  // The file the name field names: what the user typed, else the panel's own choice.
  QUrl namedFile() const;

  QPointer<QObject> dialog_;
  QObject* panel_;
  QPointer<QQuickItem> frame_;
  Kind kind_;
  QPointer<QQuickItem> name_;
  QPointer<QQuickItem> list_;
  QPointer<QQuickItem> bar_;
  QPointer<QObject> window_;
  // The name as the user typed it: the field itself soon shows only its last part.
  QString typed_;
  // Return's look at whether the name is a folder has not answered yet.
  bool lookingAtName_ = false;
};

}  // namespace zarn
