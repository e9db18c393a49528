#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Features/AddTorrent/AddTorrentFormState.h"

namespace zarn {


// The files of the loaded .torrent, one row per file in file order. The rows stay fixed
// while a file is loaded; choosing files changes only the "selected" role.
class AddTorrentFileList : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the add sheet")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { PathRole = Qt::UserRole + 1, SizeRole, SelectedRole, FileIdRole };

  explicit AddTorrentFileList(const AddTorrentFormState& form, QObject* parent = nullptr);
  int count() const { return rowCount(); }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // A new file (or none) was loaded.
  void reload();
  void selectionChanged(int first, int last);

 signals:
  void countChanged();

 private:
  const AddTorrentFormState& form_;
  int rows_ = 0;
};

// The add-torrent sheet's state for one presentation: made when the sheet opens, with
// the view model, and dropped when it closes. Reads of the .torrent and of the free
// space run off the Qt thread; answers arriving after the sheet closed are dropped.
class AddTorrentSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  Q_PROPERTY(QString magnetInput READ magnetInput WRITE setMagnetInput NOTIFY formChanged)
  Q_PROPERTY(QString parseError READ parseError NOTIFY formChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY formChanged)
  Q_PROPERTY(bool hasMetainfo READ hasMetainfo NOTIFY formChanged)
  Q_PROPERTY(bool hasMagnet READ hasMagnet NOTIFY formChanged)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY formChanged)
  Q_PROPERTY(QString summaryName READ summaryName NOTIFY formChanged)
  Q_PROPERTY(QString summaryDetail READ summaryDetail NOTIFY textsChanged)
  Q_PROPERTY(zarn::AddTorrentFileList* files READ files CONSTANT)
  Q_PROPERTY(QString saveDirectoryPath READ saveDirectoryPath NOTIFY formChanged)
  Q_PROPERTY(int category READ category WRITE setCategory NOTIFY formChanged)
  Q_PROPERTY(QStringList categoryLabels READ categoryLabels NOTIFY textsChanged)
  Q_PROPERTY(bool sequentialDownload READ sequentialDownload WRITE setSequentialDownload NOTIFY formChanged)
  Q_PROPERTY(bool startImmediately READ startImmediately WRITE setStartImmediately NOTIFY formChanged)
  Q_PROPERTY(bool bannerVisible READ bannerVisible NOTIFY bannerChanged)
  Q_PROPERTY(bool bannerInsufficient READ bannerInsufficient NOTIFY bannerChanged)
  Q_PROPERTY(QString bannerText READ bannerText NOTIFY bannerChanged)
  Q_PROPERTY(QString selectedSize READ selectedSize NOTIFY bannerChanged)

 public:
  explicit AddTorrentSheetModel(QObject* parent = nullptr);
  ~AddTorrentSheetModel() override;

  TorrentViewModel* viewModel() const { return root_; }
  // Set once, when the sheet opens: the form takes the settings' defaults then.
  void setViewModel(TorrentViewModel* root);

  // The appear step: a file wins over a magnet.
  Q_INVOKABLE void prefill(const QString& initialMagnet, const QUrl& initialFile);
  Q_INVOKABLE void loadTorrentFile(const QUrl& file);
  Q_INVOKABLE void setFileSelected(int row, bool selected);
  Q_INVOKABLE void selectAll();
  Q_INVOKABLE void selectNone();
  // The folder chooser's answer: remembered, then the save folder.
  Q_INVOKABLE void chooseSaveFolder(const QUrl& folder);
  // Hands the request to the view model; the sheet closes at once after.
  Q_INVOKABLE void submit();

  QString magnetInput() const;
  void setMagnetInput(const QString& text);
  QString parseError() const;
  bool loading() const { return loadsInFlight_ > 0; }
  bool hasMetainfo() const { return form_->parsedMetainfo.has_value(); }
  bool hasMagnet() const { return form_->parsedMagnet.has_value(); }
  bool canSubmit() const { return form_->canSubmit(); }
  QString summaryName() const;
  QString summaryDetail() const;
  AddTorrentFileList* files() const { return files_; }
  QString saveDirectoryPath() const;
  int category() const;
  void setCategory(int index);
  QStringList categoryLabels() const;
  bool sequentialDownload() const { return form_->sequentialDownload; }
  void setSequentialDownload(bool on);
  bool startImmediately() const { return form_->startImmediately; }
  void setStartImmediately(bool on);
  bool bannerVisible() const { return banner_.has_value(); }
  bool bannerInsufficient() const { return banner_ && banner_->insufficient; }
  QString bannerText() const;
  QString selectedSize() const;

  [[nodiscard]] const AddTorrentFormState& form() const { return *form_; }
  [[nodiscard]] std::int64_t selectedBytes() const { return selectedBytes_; }
  [[nodiscard]] std::optional<std::int64_t> freeBytes() const { return freeBytes_; }
  // Free-space reads finished (for tests that wait on a folder change).
  [[nodiscard]] int freeSpaceReads() const { return freeSpaceReads_; }

 signals:
  void viewModelChanged();
  void formChanged();
  void textsChanged();
  void bannerChanged();

 private:
  void setSaveDirectory(std::string path);
  void selectionChanged(int first, int last);
  void filesReplaced();
  void readFreeSpace();
  void updateBanner();

  QPointer<TorrentViewModel> root_;
  std::unique_ptr<AddTorrentFormState> form_ = std::make_unique<AddTorrentFormState>(std::string(), false);
  AddTorrentFileList* files_ = nullptr;
  std::optional<DiskSpaceBanner> banner_;
  std::optional<std::int64_t> freeBytes_;
  std::int64_t selectedBytes_ = 0;
  // The latest load wins: an older read finishing later is dropped.
  std::uint64_t loadGeneration_ = 0;
  int loadsInFlight_ = 0;
  bool freeSpaceReading_ = false;
  bool freeSpaceStale_ = false;
  int freeSpaceReads_ = 0;
};

}  // namespace zarn
