#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <stop_token>

#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Features/CreateTorrent/CreateTorrentFormState.h"

namespace zarn {


// The create-torrent sheet's state for one presentation. The hashing and the write run
// on the blocking pool; progress reaches the Qt thread at most ~30 times a second, and
// nothing reaches a sheet that was closed.
class CreateTorrentSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  Q_PROPERTY(QString sourcePath READ sourcePath NOTIFY formChanged)
  Q_PROPERTY(bool hasSource READ hasSource NOTIFY formChanged)
  Q_PROPERTY(QString suggestedFileName READ suggestedFileName NOTIFY formChanged)
  // The proposed name beside the source, for the save panel.
  Q_PROPERTY(QUrl suggestedFileURL READ suggestedFileURL NOTIFY formChanged)
  Q_PROPERTY(QString trackersText READ trackersText WRITE setTrackersText NOTIFY formChanged)
  Q_PROPERTY(QString webSeedURL READ webSeedURL WRITE setWebSeedURL NOTIFY formChanged)
  Q_PROPERTY(QString comment READ comment WRITE setComment NOTIFY formChanged)
  Q_PROPERTY(bool isPrivate READ isPrivate WRITE setPrivate NOTIFY formChanged)
  Q_PROPERTY(int pieceSizeIndex READ pieceSizeIndex WRITE setPieceSizeIndex NOTIFY formChanged)
  Q_PROPERTY(QStringList pieceSizeLabels READ pieceSizeLabels CONSTANT)
  Q_PROPERTY(bool seedImmediately READ seedImmediately WRITE setSeedImmediately NOTIFY formChanged)
  Q_PROPERTY(bool isCreating READ isCreating NOTIFY formChanged)
  Q_PROPERTY(bool canCreate READ canCreate NOTIFY formChanged)
  Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY progressChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY formChanged)

 public:
  // Progress posts to the Qt thread at most this often (the last value always arrives).
  static constexpr std::chrono::milliseconds progressInterval{33};

  explicit CreateTorrentSheetModel(QObject* parent = nullptr);
  ~CreateTorrentSheetModel() override;

  TorrentViewModel* viewModel() const { return root_; }
  // Set once, when the sheet opens: the catalogue's trackers, when it has any, replace
  // the built-in list.
  void setViewModel(TorrentViewModel* root);

  // The open panel's answer.
  Q_INVOKABLE void chooseSource(const QUrl& source);
  // The save panel's answer: hashes, writes, copies the magnet link, seeds if asked,
  // toasts, then emits finished(). A failure shows in errorMessage.
  Q_INVOKABLE void createAndSave(const QUrl& destination);

  QString sourcePath() const;
  bool hasSource() const { return form_->sourceURL.has_value(); }
  QString suggestedFileName() const;
  QUrl suggestedFileURL() const;
  QString trackersText() const;
  void setTrackersText(const QString& text);
  QString webSeedURL() const;
  void setWebSeedURL(const QString& text);
  QString comment() const;
  void setComment(const QString& text);
  bool isPrivate() const { return form_->isPrivate; }
  void setPrivate(bool on);
  int pieceSizeIndex() const;
  void setPieceSizeIndex(int index);
  QStringList pieceSizeLabels() const;
  bool seedImmediately() const { return form_->seedImmediately; }
  void setSeedImmediately(bool on);
  bool isCreating() const { return form_->isCreating; }
  bool canCreate() const { return hasSource() && !isCreating(); }
  double progress() const { return form_->progress; }
  QString statusText() const;
  QString errorMessage() const;

  [[nodiscard]] const CreateTorrentFormState& form() const { return *form_; }
  // Progress values that reached the Qt thread during the last creation.
  [[nodiscard]] int progressUpdates() const { return progressUpdates_; }

 signals:
  void viewModelChanged();
  void formChanged();
  void progressChanged();
  // The creation succeeded: the sheet closes.
  void finished();

 private:
  struct Progress;
  void succeeded(const std::filesystem::path& destination, const std::filesystem::path& source, Bytes data,
                 const std::string& magnet);

  QPointer<TorrentViewModel> root_;
  std::unique_ptr<CreateTorrentFormState> form_;
  std::uint64_t creation_ = 0;
  int progressUpdates_ = 0;
  // Closing the window mid-creation stops the hashing instead of leaving it running.
  std::stop_source stop_;
};

}  // namespace zarn
