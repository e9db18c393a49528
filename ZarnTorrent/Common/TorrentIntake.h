#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ZarnTorrentCore/Model/AddTorrentRequest.h"

namespace zarn {

class TorrentViewModel;

// Every road by which a torrent enters the program: links and files other programs
// open, the open panel, the quick-add field, drops, the clipboard, remote .torrent files
// and the add itself. Each ends in the add sheet, a direct add, or a plug-in install.
class TorrentIntake : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")
  Q_PROPERTY(QString quickInput READ quickInputText WRITE setQuickInputText NOTIFY quickInputChanged)
  Q_PROPERTY(QString detectedClipboardMagnet READ detectedClipboardMagnetText NOTIFY detectedClipboardMagnetChanged)
  // A plug-in package another program opened, waiting for the user to confirm it by name.
  Q_PROPERTY(QString pendingPluginPackage READ pendingPluginPackage NOTIFY pendingPluginPackageChanged)

 public:
  explicit TorrentIntake(TorrentViewModel& root);
  ~TorrentIntake() override;

  Q_INVOKABLE void handleIncomingExternalURL(const QUrl& url);
  // Asks for the add sheet with `magnet` or `fileURL` (addSheetRequested; the add
  // feature shows it).
  Q_INVOKABLE void openAddSheet(const QString& magnet, const QUrl& fileURL);
  // Asks the view for the open panel (filePickerRequested); its answer comes back through torrentFilePicked.
  Q_INVOKABLE void openTorrentFilePicker();
  Q_INVOKABLE void torrentFilePicked(const QUrl& url);
  Q_INVOKABLE void enqueueQuickInput();
  Q_INVOKABLE void handleDroppedFileURLs(const QList<QUrl>& urls);
  Q_INVOKABLE void handleDroppedTextOrURL(const QString& text);
  Q_INVOKABLE void acceptDetectedClipboardMagnet();
  Q_INVOKABLE void dismissDetectedClipboardMagnet();
  Q_INVOKABLE void confirmPendingPluginPackage();
  Q_INVOKABLE void cancelPendingPluginPackage();

  // Offers a magnet link the user copied since the last look: at each telemetry pass, and
  // on each change of the clipboard or the settings once the poll has begun.
  void checkClipboardForMagnet();
  void addRemoteTorrentURL(const std::string& url, TorrentCategory category, bool sequential, bool stayOnCurrentTab);
  void submitAddRequest(AddTorrentRequest request, bool stayOnCurrentTab);
  // Where every open and folder panel starts: the download folder, or home when it is gone.
  // Looked at off the Qt thread; `found` gets it on the Qt thread, unless `asker` is gone.
  void findPanelStartFolder(QObject* asker, std::function<void(QUrl)> found);
  // A request for a magnet link with the current defaults (general, the default sequential flag).
  [[nodiscard]] AddTorrentRequest magnetRequest(const std::string& magnet) const;

  [[nodiscard]] const std::string& quickInput() const { return quickInput_; }
  void setQuickInput(std::string text);
  [[nodiscard]] const std::optional<std::string>& detectedClipboardMagnet() const { return detectedClipboardMagnet_; }
  [[nodiscard]] const std::optional<std::string>& dismissedClipboardMagnet() const { return dismissedClipboardMagnet_; }
  // Puts a link of the program's own on the clipboard (a copied magnet, a created
  // torrent's magnet, a search result's link); the watch does not offer it back.
  void copyOwnLink(const std::string& link);
  QString quickInputText() const { return QString::fromStdString(quickInput_); }
  void setQuickInputText(const QString& text) { setQuickInput(text.toStdString()); }
  QString detectedClipboardMagnetText() const;
  QString pendingPluginPackage() const { return pendingPluginPackage_; }
  // A look at a typed, dropped or opened file has not answered yet.
  [[nodiscard]] bool isCheckingFiles() const { return fileChecksOut_ > 0; }

 signals:
  void quickInputChanged();
  void addSheetRequested(const QString& magnet, const QUrl& fileURL);
  void detectedClipboardMagnetChanged();
  void pendingPluginPackageChanged();
  void filePickerRequested(const QString& title);
  // A plug-in package to install (the plug-ins view model installs it).
  void installPluginRequested(const QString& path);

 private:
  void setDetectedClipboardMagnet(std::optional<std::string> magnet);
  void checkClipboardOnceWatching();
  void startPluginInstall(const QString& path);
  // Opens the add sheet on a typed path once it is found, off the Qt thread.
  void openQuickInputPath(const std::string& typed, const std::filesystem::path& path);
  // Runs `look` off the Qt thread, then `answer` with its result, counted in isCheckingFiles.
  template <typename Look, typename Answer>
  void checkFiles(Look look, Answer answer);

  TorrentViewModel& root_;
  std::string quickInput_;
  std::optional<std::string> detectedClipboardMagnet_;
  std::optional<std::string> dismissedClipboardMagnet_;
  QString pendingPluginPackage_;
  // The typed path being looked for, if any.
  std::optional<std::string> checkingQuickInput_;
  int fileChecksOut_ = 0;
  // The clipboard's changes as counted here; the content there at start is never offered.
  std::uint64_t clipboardChanges_ = 0;
  std::uint64_t lastClipboardChangeCount_ = 0;
};

}  // namespace zarn
