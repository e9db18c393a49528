/*
 * Turns what the user opens, types, drops or copies into an add sheet, an add request or a plug-in
 * install request. Input is sorted first by its text or URL; where the disk must be consulted,
 * checkFiles looks off the Qt thread and the answer carries on from there. Magnets and local files
 * mostly end in openAddSheet, while quick-input magnets and fetched .torrent data go to
 * submitAddRequest, which hands them to the engine. The clipboard watch is driven by a change
 * counter and the last dismissed link, so a link already offered or copied by the program does not
 * come back.
 */
#include "ZarnTorrent/Common/TorrentIntake.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <system_error>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrent/Common/ActionModelValues.h"
#include "ZarnTorrent/Common/IntakeRules.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentListLogic.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrentCore/Engine/ProgramServices.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"

namespace zarn {
namespace {

// Null when the process runs without a QGuiApplication, since QGuiApplication::clipboard() needs
// one. Callers test the result before using it.
QClipboard* clipboard() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

QUrl fileURL(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

std::filesystem::path localPath(const QUrl& url) { return std::filesystem::path(url.toLocalFile().toStdString()); }

}  // namespace

// Runs `look` through the engine's offQt and hands its result to `answer`. Callers give `look`
// copies of what it needs, such as a path or the page flag, and keep every use of members in
// `answer`.
template <typename Look, typename Answer>
void TorrentIntake::checkFiles(Look look, Answer answer) {
  // Raised here and lowered in both outcomes. A new way out of this call has to lower it too, or
  // the count stays above zero for good.
  ++fileChecksOut_;
  root_.engine()
      .offQt(this, std::move(look))
      .then(
          [this, answer = std::move(answer)](auto found) {
            // Lowered before `answer` runs, so that `answer` does not see its own check as still
            // out.
            --fileChecksOut_;
            answer(std::move(found));
          },
          [this](std::string message) {
            --fileChecksOut_;
            root_.showToast(message, true);
          });
}

TorrentIntake::TorrentIntake(TorrentViewModel& root) : QObject(&root), root_(root) {
  if (auto* board = clipboard()) {
    // Connected without queuing, so the count is already raised when the queued check below
    // compares it.
    connect(board, &QClipboard::dataChanged, this, [this] { ++clipboardChanges_; });
    // Looked at once the caller is done: a link the program copies itself is marked
    // dismissed right after it is put there.
    connect(board, &QClipboard::dataChanged, this, &TorrentIntake::checkClipboardOnceWatching, Qt::QueuedConnection);
  }
  // Switched on, the change made meanwhile is judged.
  connect(&root_, &TorrentViewModel::settingsChanged, this, &TorrentIntake::checkClipboardOnceWatching);
  // Starts with no change pending: what the clipboard held before this object existed is not
  // offered until the clipboard changes.
  lastClipboardChangeCount_ = clipboardChanges_;
}

TorrentIntake::~TorrentIntake() = default;

// MARK: - Opened links and files

void TorrentIntake::handleIncomingExternalURL(const QUrl& url) {
  if (url.scheme().toLower() == "magnet") {
    // FullyEncoded keeps the link's percent escapes; the default form would turn %20 in a name
    // into a plain space.
    openAddSheet(url.toString(QUrl::FullyEncoded), {});
    return;
  }
  // Any other remote address, https included, is ignored here without a toast.
  if (!url.isLocalFile()) return;
  const auto path = localPath(url);
  if (IntakeRules::lowerExtension(path) == "torrent") {
    openAddSheet({}, url);
    return;
  }
  // Another program can hand us any file: a plug-in runs code, so it installs only once
  // the user has seen its name and confirmed.
  const bool pluginsPage = root_.transfers()->selectedFilter() == TorrentSidebarFilter::plugins;
  checkFiles([path, pluginsPage] { return IntakeRules::isLikelyPluginPackage(path, pluginsPage); },
             [this, path](bool package) {
               if (!package) return;
               requireOwnThread(this, "pendingPluginPackage");
               // There is one pending slot: a second package arriving before the user answers
               // replaces the first.
               pendingPluginPackage_ = QString::fromStdString(path.string());
               emit pendingPluginPackageChanged();
             });
}

void TorrentIntake::confirmPendingPluginPackage() {
  if (pendingPluginPackage_.isEmpty()) return;
  // Copied first, because cancelPendingPluginPackage clears the member. The prompt is therefore
  // gone before the install request is emitted.
  const auto path = pendingPluginPackage_;
  cancelPendingPluginPackage();
  startPluginInstall(path);
}

void TorrentIntake::cancelPendingPluginPackage() {
  requireOwnThread(this, "pendingPluginPackage");
  if (pendingPluginPackage_.isEmpty()) return;
  pendingPluginPackage_.clear();
  emit pendingPluginPackageChanged();
}

void TorrentIntake::startPluginInstall(const QString& path) { emit installPluginRequested(path); }

void TorrentIntake::openAddSheet(const QString& magnet, const QUrl& fileURL) {
  emit addSheetRequested(magnet, fileURL);
}

void TorrentIntake::openTorrentFilePicker() {
  emit filePickerRequested(QString::fromStdString(root_.text("Select .torrent File", ".torrent Dosyası Seç")));
}

void TorrentIntake::torrentFilePicked(const QUrl& url) {
  if (url.isValid() && !url.isEmpty()) openAddSheet({}, url);
}

void TorrentIntake::findPanelStartFolder(QObject* asker, std::function<void(QUrl)> found) {
  const std::filesystem::path folder(root_.settings().defaultSaveDirectoryPath);
  // The home folder stands in when the default save folder is unset, missing or not a directory.
  // `found` is not called if `asker` was destroyed during the check, so it may safely refer to the
  // asker.
  checkFiles(
      [folder] {
        // The error_code overload reports a failed lookup as false instead of throwing, which
        // leads to the home folder.
        std::error_code error;
        return !folder.empty() && std::filesystem::is_directory(folder, error);
      },
      [folder, asker = QPointer<QObject>(asker), found = std::move(found)](bool there) {
        if (asker) found(there ? fileURL(folder) : QUrl::fromLocalFile(QDir::homePath()));
      });
}

// MARK: - Quick add

void TorrentIntake::setQuickInput(std::string text) {
  requireOwnThread(this, "quickInput");
  // Setting the same text again emits nothing, so a field bound both ways does not keep notifying
  // itself.
  if (text == quickInput_) return;
  quickInput_ = std::move(text);
  emit quickInputChanged();
}

AddTorrentRequest TorrentIntake::magnetRequest(const std::string& magnet) const {
  AddTorrentRequest request;
  request.magnetURI = magnet;
  request.saveDirectory = std::filesystem::path(root_.settings().defaultSaveDirectoryPath);
  request.category = TorrentCategory::general;
  request.sequentialDownload = root_.settings().defaultSequentialDownload;
  request.startImmediately = true;
  return request;
}

void TorrentIntake::enqueueQuickInput() {
  // The built-in trackers are used while the dynamic list is empty.
  const auto& trackers = root_.dynamicPublicTrackers().empty() ? ProgramServices::defaultPublicTrackers()
                                                              : root_.dynamicPublicTrackers();
  const auto input = IntakeRules::classifyQuickInput(quickInput_, trackers);
  using Kind = IntakeRules::QuickInput::Kind;
  switch (input.kind) {
    case Kind::empty: return;
    case Kind::magnet:
    case Kind::infoHash:
      // Cleared before the engine answers: if the add fails, the toast tells of it and the text is
      // not put back. Invalid input stays in the field, and a path stays until it is found to
      // exist.
      setQuickInput({});
      submitAddRequest(magnetRequest(input.text), false);
      return;
    case Kind::remoteURL:
      setQuickInput({});
      addRemoteTorrentURL(input.text, TorrentCategory::general, root_.settings().defaultSequentialDownload, false);
      return;
    case Kind::path: openQuickInputPath(input.text, input.path); return;
    case Kind::invalid:
      root_.showToast(root_.text("Enter a magnet:? link, .torrent URL, or 40-char info_hash.",
                                 "magnet:? bağlantısı, .torrent URL veya 40 karakter info_hash girin."),
                      true);
      return;
  }
}

void TorrentIntake::openQuickInputPath(const std::string& typed, const std::filesystem::path& path) {
  // Enter again while the same path is being looked at adds nothing more.
  if (checkingQuickInput_ == typed && isCheckingFiles()) return;
  // Only the latest path is remembered. If A is being checked and the user enters B, this becomes
  // B; A's answer then leaves it alone and B's answer resets it. A check that fails skips the
  // reset, so the test above cannot rest on this value alone.
  checkingQuickInput_ = typed;
  checkFiles([path] { return IntakeRules::pathExists(path); },
             [this, typed, path](bool exists) {
               if (checkingQuickInput_ == typed) checkingQuickInput_.reset();
               if (!exists) {
                 root_.showToast(root_.text("File not found at path.", "Dosya bulunamadı."), true);
                 return;
               }
               // What the user typed meanwhile stays.
               if (quickInput_ == typed) setQuickInput({});
               openAddSheet({}, fileURL(path));
             });
}

// MARK: - Drops

void TorrentIntake::handleDroppedFileURLs(const QList<QUrl>& urls) {
  std::vector<std::filesystem::path> paths;
  for (const auto& url : urls) {
    if (url.isLocalFile()) paths.push_back(localPath(url));
  }
  // A drop holding only remote URLs ends here.
  if (paths.empty()) return;
  const bool pluginsPage = root_.transfers()->selectedFilter() == TorrentSidebarFilter::plugins;
  // At most one file of a drop is taken up. The selected page is read before the check starts, so
  // switching pages meanwhile does not change how the files are judged.
  checkFiles([paths = std::move(paths), pluginsPage] { return IntakeRules::firstIntakeFile(paths, pluginsPage); },
             [this](std::optional<IntakeRules::IntakeFile> file) {
               if (!file) return;
               if (file->kind == IntakeRules::IntakeFile::Kind::torrent) openAddSheet({}, fileURL(file->path));
               else startPluginInstall(QString::fromStdString(file->path.string()));
             });
}

void TorrentIntake::handleDroppedTextOrURL(const QString& text) {
  const auto dropped = IntakeRules::classifyDroppedText(text.toStdString());
  using Kind = IntakeRules::DroppedText::Kind;
  switch (dropped.kind) {
    case Kind::nothing: return;
    case Kind::magnet: openAddSheet(QString::fromStdString(dropped.text), {}); return;
    case Kind::remoteTorrent:
      addRemoteTorrentURL(dropped.text, TorrentCategory::general, root_.settings().defaultSequentialDownload, false);
      return;
    case Kind::fileURL: handleDroppedFileURLs({fileURL(dropped.path)}); return;
  }
}

// MARK: - Clipboard

void TorrentIntake::copyOwnLink(const std::string& link) {
  // Marked before it is put there: the watch reads the clipboard on a later turn of the loop.
  dismissedClipboardMagnet_ = link;
  ActionModelValues::putOnClipboard(link);
}

void TorrentIntake::checkClipboardOnceWatching() {
  // A change that comes before polling has begun is counted but not consumed, so a later trigger
  // can still judge it.
  if (root_.pollingBegun()) checkClipboardForMagnet();
}

void TorrentIntake::checkClipboardForMagnet() {
  // Returns before the count is stored, which keeps the change pending until the setting is
  // switched on.
  if (!root_.settings().monitorClipboardForMagnets) return;
  auto* board = clipboard();
  if (!board) return;
  // Stored before the tests, so each content of the clipboard is judged once.
  if (clipboardChanges_ == lastClipboardChangeCount_) return;
  // Several quick copies cost one look: if the count goes from 4 to 7 before the queued checks
  // run, the first stores 7 and the other two return at the test above.
  lastClipboardChangeCount_ = clipboardChanges_;
  const auto* data = board->mimeData(QClipboard::Clipboard);
  if (!data) return;
  std::vector<std::string> formats;
  for (const auto& format : data->formats()) formats.push_back(format.toStdString());
  std::optional<std::string> hint;
  if (data->hasFormat("x-kde-passwordManagerHint")) hint = data->data("x-kde-passwordManagerHint").toStdString();
  // Content marked as concealed is dropped before its text is read.
  if (IntakeRules::isConcealedClipboard(formats, hint)) return;
  if (!data->hasText()) return;
  const auto text = trimWhitespaceAndNewlines(data->text().toStdString());
  if (!MagnetURI::isMagnetURI(text)) return;
  // An exact comparison of the trimmed text: the same torrent with a different tracker list counts
  // as a new link, unless the telemetry test below finds it.
  if (dismissedClipboardMagnet_ && *dismissedClipboardMagnet_ == text) return;
  try {
    // Compared by info hash, so a torrent already in the list is not offered, whatever else its
    // link contains.
    const auto hex = MagnetURI::parse(text).infoHash.hexString();
    for (const auto& torrent : root_.telemetry().torrents) {
      if (torrent.infoHashHex == hex) return;
    }
  } catch (const std::exception&) {
    // A link that does not parse is passed over without a toast, since the user only copied
    // something and asked for nothing.
    return;
  }
  setDetectedClipboardMagnet(text);
}

void TorrentIntake::setDetectedClipboardMagnet(std::optional<std::string> magnet) {
  requireOwnThread(this, "detectedClipboardMagnet");
  if (magnet == detectedClipboardMagnet_) return;
  detectedClipboardMagnet_ = std::move(magnet);
  emit detectedClipboardMagnetChanged();
}

QString TorrentIntake::detectedClipboardMagnetText() const {
  return detectedClipboardMagnet_ ? QString::fromStdString(*detectedClipboardMagnet_) : QString();
}

void TorrentIntake::acceptDetectedClipboardMagnet() {
  if (!detectedClipboardMagnet_) return;
  // Copied because the member is emptied before the sheet opens.
  const auto magnet = *detectedClipboardMagnet_;
  dismissedClipboardMagnet_ = magnet;
  setDetectedClipboardMagnet(std::nullopt);
  openAddSheet(QString::fromStdString(magnet), {});
}

void TorrentIntake::dismissDetectedClipboardMagnet() {
  if (!detectedClipboardMagnet_) return;
  // Only the last dismissed link is kept: after dismissing A and then B, copying A again offers it
  // again.
  dismissedClipboardMagnet_ = *detectedClipboardMagnet_;
  setDetectedClipboardMagnet(std::nullopt);
}

// MARK: - Remote .torrent files and the add

void TorrentIntake::addRemoteTorrentURL(const std::string& url, TorrentCategory category, bool sequential,
                                        bool stayOnCurrentTab) {
  root_.showToast(root_.text("Fetching .torrent metadata…", ".torrent dosyası indiriliyor…"), false);
  root_.engine()
      .call(&fetchTorrentFile, url)
      .then(
          [this, category, sequential, stayOnCurrentTab](Bytes data) {
            AddTorrentRequest request;
            request.torrentData = std::move(data);
            // The save folder is the one set when the download arrives, whereas category and
            // sequential mode were fixed when it was requested.
            request.saveDirectory = std::filesystem::path(root_.settings().defaultSaveDirectoryPath);
            request.category = category;
            request.sequentialDownload = sequential;
            request.startImmediately = true;
            submitAddRequest(std::move(request), stayOnCurrentTab);
          },
          [this](std::string message) { root_.showToast(message, true); });
}

void TorrentIntake::submitAddRequest(AddTorrentRequest request, bool stayOnCurrentTab) {
  root_.engine()
      .call(&TorrentEngineAPI::addTorrent, std::move(request))
      .then(
          [this, stayOnCurrentTab](TorrentSnapshot snapshot) {
            auto* list = root_.transfers();
            // Selected by the id the engine returned, before the filter may change and before the
            // refresh is requested.
            list->setSelectedTorrentID(snapshot.id);
            if (!stayOnCurrentTab) list->setSelectedFilter(TorrentListLogic::filterAfterAdd(list->selectedFilter()));
            // The toast waits for the refresh's callback, and the name is captured by value
            // because the snapshot is gone by then.
            root_.refreshTelemetryNow([this, name = snapshot.name] {
              root_.showToast(root_.text("Added to queue: " + name, "İndirmeye eklendi: " + name), false);
            });
          },
          [this](std::string message) { root_.showToast(message, true); });
}

}  // namespace zarn
