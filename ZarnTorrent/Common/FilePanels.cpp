#include "ZarnTorrent/Common/FilePanels.h"

#include <QDir>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QTimer>

#include <functional>

#include "ZarnKitUI/ZarnControlPalette.h"
#include "ZarnTorrent/Common/OffQtThread.h"
#include "ZarnTorrent/Common/SavePanelRequests.h"
#include "ZarnTorrent/Common/TorrentIntake.h"

// Qt Quick's panels are reached through their items' names, classes and properties: the
// module installs no headers for them.
namespace zarn {
namespace {

QQuickItem* findItem(QQuickItem* root, const std::function<bool(const QQuickItem*)>& match) {
  if (!root) return nullptr;
  for (auto* child : root->childItems()) {
    if (match(child)) return child;
    if (auto* found = findItem(child, match)) return found;
  }
  return nullptr;
}

QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
  return findItem(root, [&name](const QQuickItem* item) { return item->objectName() == name; });
}

QQuickItem* itemOfClass(QQuickItem* root, const char* className) {
  return findItem(root, [className](const QQuickItem* item) { return item->inherits(className); });
}

bool isTextInput(const QQuickItem* item) {
  return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

}  // namespace

void FilePanels::adopt(QObject* dialog) {
  if (!dialog) return;
  // The drawn panel is a popup of the dialog's window, made on its first open: the one
  // showing now (panels are modal, one at a time).
  auto* window = qobject_cast<QQuickWindow*>(dialog->property("parentWindow").value<QObject*>());
  QObject* panel = nullptr;
  if (window)
    findItem(window->contentItem(), [&panel](const QQuickItem* item) {
      QObject* owner = item->parent();
      if (!item->isVisible() || !owner || !owner->property("visible").toBool()) return false;
      if (!owner->inherits("QQuickFileDialogImpl") && !owner->inherits("QQuickFolderDialogImpl")) return false;
      panel = owner;
      return true;
    });
  if (!panel) return;
  auto* tuner = panel->findChild<FilePanelTuner*>(QString(), Qt::FindDirectChildrenOnly);
  if (!tuner) {
    auto* content = panel->property("contentItem").value<QQuickItem*>();
    if (!content || !content->parentItem()) return;
    tuner = new FilePanelTuner(dialog, panel, content->parentItem());
  }
  tuner->shown();
}

QUrl FilePanels::typedFile(const QString& typed, const QUrl& folder) {
  if (typed.trimmed().isEmpty()) return {};
  QString path;
  if (typed.startsWith(QLatin1Char('/'))) path = typed;
  else if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) path = QDir::homePath() + typed.mid(1);
  else path = folder.toLocalFile() + QLatin1Char('/') + typed;
  return QUrl::fromLocalFile(QDir::cleanPath(path));
}

QString FilePanels::locationStart(const QString& typed) {
  if (typed == QLatin1String("~")) return QDir::homePath() + QLatin1Char('/');
  return typed;
}

void PanelStart::find(TorrentIntake* intake) {
  if (intake) intake->findPanelStartFolder(this, [this](const QUrl& folder) { emit found(folder); });
}

void SaveTarget::setExtensions(const QStringList& extensions) {
  if (extensions == extensions_) return;
  extensions_ = extensions;
  emit extensionsChanged();
}

void SaveTarget::check(const QUrl& answer) {
  std::vector<std::string> extensions;
  for (const auto& extension : extensions_) extensions.push_back(extension.toStdString());
  const auto file = SavePanelRequests::chosenPath(answer, extensions);
  if (!file) {
    emit checked(answer, {}, {}, false);
    return;
  }
  runOffQtThread(
      this, [file = *file] { return wouldReplace(file); },
      [this, file = *file](bool replaces) {
        emit checked(QUrl::fromLocalFile(QString::fromStdString(file.string())),
                     QString::fromStdString(file.filename().string()),
                     QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())), replaces);
      });
}

bool SaveTarget::wouldReplace(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(file, error);
  if (error || !std::filesystem::exists(status)) return false;
  return !std::filesystem::is_directory(std::filesystem::status(file, error));
}

FilePanelTuner::FilePanelTuner(QObject* dialog, QObject* panel, QQuickItem* frame)
    : QObject(panel), dialog_(dialog), panel_(panel), frame_(frame) {
  constexpr int saveFile = 2;  // FileDialog.SaveFile
  kind_ = panel->inherits("QQuickFolderDialogImpl") ? Kind::folder
          : dialog->property("fileMode").toInt() == saveFile ? Kind::save
                                                              : Kind::open;
  bar_ = itemOfClass(frame, "QQuickFolderBreadcrumbBar");
  // The bar's ground is a plain white rectangle; the palette's text on it is light.
  if (auto* ground = bar_ ? bar_->property("background").value<QQuickItem*>() : nullptr)
    ground->setProperty("color", zarnControlPalette().color(QPalette::Base));
  if (kind_ == Kind::save) {
    name_ = itemNamed(frame, QStringLiteral("fileNameTextField"));
    if (name_) {
      // After the panel's own handling of the same signals, which made a bare path of the
      // name and then put only its last part back into the field.
      connect(name_, SIGNAL(textEdited()), this, SLOT(nameTyped()));
      connect(name_, SIGNAL(editingFinished()), this, SLOT(nameEdited()));
      connect(name_, SIGNAL(accepted()), this, SLOT(nameAccepted()), Qt::QueuedConnection);
    }
  }
  if (kind_ == Kind::folder) {
    list_ = itemNamed(frame, QStringLiteral("folderDialogListView"));
    connect(panel, SIGNAL(currentFolderChanged(QUrl)), this, SLOT(folderEntered()));
  }
}

void FilePanelTuner::shown() {
  if (auto* window = frame_ ? frame_->window() : nullptr; window && window != window_) {
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    window->installEventFilter(this);
  }
  typed_.clear();
  if (kind_ == Kind::folder) folderEntered();
  // The name field takes the keys, its name without the type selected, as desktop panels
  // do; after the panel gave them to its list on showing.
  if (kind_ == Kind::save)
    QTimer::singleShot(0, this, [this] {
      if (!name_ || !panel_->property("visible").toBool()) return;
      name_->forceActiveFocus(Qt::PopupFocusReason);
      const QString name = name_->property("text").toString();
      const int dot = name.lastIndexOf(QLatin1Char('.'));
      QMetaObject::invokeMethod(name_, "select", Q_ARG(int, 0), Q_ARG(int, dot > 0 ? int(dot) : int(name.size())));
    });
}

void FilePanelTuner::nameTyped() {
  if (name_) typed_ = name_->property("text").toString();
}

QUrl FilePanelTuner::namedFile() const {
  if (!typed_.trimmed().isEmpty()) return FilePanels::typedFile(typed_, panel_->property("currentFolder").toUrl());
  const QUrl chosen = panel_->property("selectedFile").toUrl();
  if (chosen.isEmpty() || chosen.isLocalFile() || !chosen.scheme().isEmpty()) return chosen;
  return QUrl::fromLocalFile(chosen.toString());
}

void FilePanelTuner::nameEdited() {
  if (const QUrl file = namedFile(); !file.isEmpty()) panel_->setProperty("selectedFile", file);
}

void FilePanelTuner::nameAccepted() {
  if (!name_ || !panel_->property("visible").toBool() || name_->property("text").toString().trimmed().isEmpty())
    return;
  const QUrl file = namedFile();
  if (file.isEmpty()) return;
  // Looked at off the Qt thread; Return again meanwhile waits for this answer.
  if (lookingAtName_) return;
  lookingAtName_ = true;
  runOffQtThread(
      this,
      [path = std::filesystem::path(file.toLocalFile().toStdString())] {
        std::error_code error;
        return std::filesystem::is_directory(path, error);
      },
      [this, file, accepted = name_->property("text").toString()](bool folder) {
        lookingAtName_ = false;
        if (!name_ || !panel_->property("visible").toBool()) return;
        // A folder's name goes into it, as the button does; a name typed since stays.
        if (folder) {
          panel_->setProperty("currentFolder", file);
          if (name_->property("text").toString() == accepted) {
            typed_.clear();
            name_->setProperty("text", QString());
          }
          return;
        }
        panel_->setProperty("selectedFile", file);
        QMetaObject::invokeMethod(panel_, "accept");
      },
      [this](std::exception_ptr) { lookingAtName_ = false; });
}

void FilePanelTuner::folderEntered() {
  // What the panel picked on entering (its first subfolder) is dropped: the folder shown
  // is the answer until the user picks one in it.
  if (list_) list_->setProperty("currentIndex", -1);
  panel_->setProperty("selectedFolder", panel_->property("currentFolder"));
}

bool FilePanelTuner::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || watched != window_ || !frame_ || !panel_->property("visible").toBool())
    return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const QString typed = key->text();
  if (typed != QLatin1String("/") && typed != QLatin1String("~")) return false;
  if (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) return false;
  auto* focus = static_cast<QQuickWindow*>(window_.data())->activeFocusItem();
  if (!focus || isTextInput(focus) || !frame_->isAncestorOf(focus)) return false;
  openLocation(typed);
  return true;
}

void FilePanelTuner::openLocation(const QString& typed) {
  auto* field = bar_ ? bar_->property("textField").value<QQuickItem*>() : nullptr;
  auto* crumbs = bar_ ? bar_->property("contentItem").value<QQuickItem*>() : nullptr;
  if (!field || !crumbs || field->isVisible()) return;
  // As the panel's own Ctrl+L does, but starting from what was typed.
  const QString start = FilePanels::locationStart(typed);
  field->setProperty("text", start);
  field->setVisible(true);
  crumbs->setVisible(false);
  field->forceActiveFocus(Qt::ShortcutFocusReason);
  field->setProperty("cursorPosition", start.size());
}

}  // namespace zarn
