/*
 * Connects the sheet's QML properties to an AddTorrentFormState: setters change the form, then
 * emit the signals that make bindings read the getters again. Reading a .torrent and asking for
 * free space run off the Qt thread, and their callbacks update the form, the file list and the
 * banner. A generation number discards outdated file loads, while free-space reads run one at a
 * time and repeat if something changed meanwhile. selectedBytes_ is kept beside the form's
 * choices, so code that changes those choices must update it before the banner is rebuilt.
 */
#include "ZarnTorrent/Features/AddTorrent/AddTorrentSheetModel.h"

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Common/OffQtThread.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentLabels.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrentCore/Engine/ProgramServices.h"

namespace zarn {

namespace {

// Puts the separator only between parts: "docs" and "a.txt" become "docs/a.txt".
QString joinedPath(const TorrentFileDescriptor& file) {
  std::string path;
  for (const auto& part : file.pathComponents) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return qs(path);
}

}  // namespace

// The form is kept by reference and read on every data() call, so it has to stay at the same
// address while the list is in use.
AddTorrentFileList::AddTorrentFileList(const AddTorrentFormState& form, QObject* parent)
    : QAbstractListModel(parent), form_(form) {}

// A flat list has no children, so a valid parent gets 0 rows.
int AddTorrentFileList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant AddTorrentFileList::data(const QModelIndex& index, int role) const {
  // rows_ is a count taken at the last reload, so the metainfo is checked as well: a magnet may
  // have cleared it before the list is reset.
  if (!index.isValid() || index.row() >= rows_ || !form_.parsedMetainfo) return {};
  const auto& file = form_.parsedMetainfo->files[static_cast<std::size_t>(index.row())];
  switch (role) {
    case PathRole: return joinedPath(file);
    case SizeRole: return qs(ZarnByteFormatter::format(file.length));
    case SelectedRole: return form_.isFileSelected(file.id);
    case FileIdRole: return QVariant::fromValue<qint64>(file.id);
    default: return {};
  }
}

QHash<int, QByteArray> AddTorrentFileList::roleNames() const {
  return {{PathRole, "path"}, {SizeRole, "size"}, {SelectedRole, "selected"}, {FileIdRole, "fileId"}};
}

void AddTorrentFileList::reload() {
  beginResetModel();
  // The count changes between the begin and end calls, so attached views discard their old rows
  // together with it.
  rows_ = form_.parsedMetainfo ? static_cast<int>(form_.parsedMetainfo->files.size()) : 0;
  endResetModel();
  emit countChanged();
}

void AddTorrentFileList::selectionChanged(int first, int last) {
  // With no files, selectAll and selectNone pass the range 0 to -1, which stops here.
  if (rows_ == 0 || first > last) return;
  emit dataChanged(index(first), index(last), {SelectedRole});
}

AddTorrentSheetModel::AddTorrentSheetModel(QObject* parent) : QObject(parent) {
  // form_ already exists through its member initializer, so the list can bind to it. The list is a
  // child of this object, which deletes it.
  files_ = new AddTorrentFileList(*form_, this);
}

AddTorrentSheetModel::~AddTorrentSheetModel() = default;

void AddTorrentSheetModel::setViewModel(TorrentViewModel* root) {
  // When setOnce refuses the new root, the form keeps the folder and options it already has.
  if (!setOnce(this, root_, root, "AddTorrentSheetModel.viewModel")) return;
  form_->saveDirectoryPath = root->settings().defaultSaveDirectoryPath;
  form_->sequentialDownload = root->settings().defaultSequentialDownload;
  // The banner stores finished text and must be rebuilt in the new language; the summaries and
  // labels are composed on each read and need only the signal.
  connect(root, &TorrentViewModel::languageChanged, this, [this] {
    emit textsChanged();
    updateBanner();
  });
  emit viewModelChanged();
  emit formChanged();
  emit textsChanged();
  readFreeSpace();
}

void AddTorrentSheetModel::prefill(const QString& initialMagnet, const QUrl& initialFile) {
  std::optional<std::filesystem::path> file;
  // A URL without the file scheme is taken as a plain path, so a bare "/tmp/a.torrent" still
  // works.
  if (!initialFile.isEmpty()) file = initialFile.isLocalFile() ? initialFile.toLocalFile().toStdString()
                                                              : initialFile.toString().toStdString();
  if (auto path = form_->prefill(initialMagnet.toStdString(), file)) {
    // The load emits its own signals, so the ones below are needed only when a magnet or nothing
    // was given.
    loadTorrentFile(QUrl::fromLocalFile(QString::fromStdString(path->string())));
    return;
  }
  emit formChanged();
  emit textsChanged();
}

void AddTorrentSheetModel::loadTorrentFile(const QUrl& file) {
  requireOwnThread(this, "AddTorrentSheetModel.loadTorrentFile");
  const std::filesystem::path path = file.isLocalFile() ? file.toLocalFile().toStdString() : file.toString().toStdString();
  // Each load takes the next number and only the newest may change the form. If load 1 finishes
  // after load 2 has started, 1 no longer equals loadGeneration_ and its result is dropped.
  const std::uint64_t generation = ++loadGeneration_;
  ++loadsInFlight_;
  emit formChanged();
  // Read and parsed on the pool: a path typed by the user may name a device or a pipe,
  // and a large metainfo takes a while to parse.
  runOffQtThread(
      this, [path] { return loadAndParseTorrentFile(path); },
      [this, generation](TorrentFileLoad load) {
        // Dropped loads are counted down too, otherwise loading() would stay true after the last
        // one ended.
        --loadsInFlight_;
        if (generation == loadGeneration_) {
          // This has to be asked before the load is moved from. A failed load leaves the previous
          // files, so the list and the total need no refresh.
          const bool replaced = std::holds_alternative<TorrentFileLoad::Parsed>(load.outcome);
          form_->applyTorrentFile(std::move(load));
          if (replaced) filesReplaced();
        }
        emit formChanged();
      });
}

// Runs when a new file was applied and also when a magnet removed the old one. The total is
// recomputed before updateBanner uses it; the banner first shows the last known free space, then
// the new read corrects it.
void AddTorrentSheetModel::filesReplaced() {
  files_->reload();
  selectedBytes_ = form_->selectedByteTotal();
  emit textsChanged();
  updateBanner();
  readFreeSpace();
}

void AddTorrentSheetModel::setFileSelected(int row, bool selected) {
  if (!form_->parsedMetainfo || row < 0 || row >= files_->rowCount()) return;
  const auto& file = form_->parsedMetainfo->files[static_cast<std::size_t>(row)];
  // An unchanged choice must stop here, or the running total below would count the file's length
  // twice.
  if (form_->isFileSelected(file.id) == selected) return;
  form_->setFileSelected(file.id, selected);
  // Adjusts the total without walking all files: at 600, deselecting a file of 200 leaves 400.
  selectedBytes_ += selected ? file.length : -file.length;
  selectionChanged(row, row);
}

void AddTorrentSheetModel::selectAll() {
  form_->selectAll();
  selectedBytes_ = form_->selectedByteTotal();
  selectionChanged(0, files_->rowCount() - 1);
}

void AddTorrentSheetModel::selectNone() {
  form_->selectNone();
  // Every file is now skipped, so the total is 0 without adding anything up.
  selectedBytes_ = 0;
  selectionChanged(0, files_->rowCount() - 1);
}

void AddTorrentSheetModel::selectionChanged(int first, int last) {
  files_->selectionChanged(first, last);
  updateBanner();
  readFreeSpace();
}

void AddTorrentSheetModel::chooseSaveFolder(const QUrl& folder) {
  // An empty or non-local answer leaves the current folder as it was.
  if (folder.isEmpty() || !folder.isLocalFile()) return;
  const std::string path = folder.toLocalFile().toStdString();
  if (root_) root_->rememberChosenPath(path);
  setSaveDirectory(path);
}

void AddTorrentSheetModel::setSaveDirectory(std::string path) {
  // The banner still shows the old folder's free space until the read started below has finished.
  form_->saveDirectoryPath = std::move(path);
  emit formChanged();
  readFreeSpace();
}

void AddTorrentSheetModel::submit() {
  if (!root_ || !form_->canSubmit()) return;
  root_->intake()->submitAddRequest(form_->makeRequest(), false);
}

// Allows one read at a time. Calls made during a read only set the stale flag, so five quick
// changes lead to one further read, which uses the folder current at that moment.
void AddTorrentSheetModel::readFreeSpace() {
  if (freeSpaceReading_) {
    freeSpaceStale_ = true;
    return;
  }
  freeSpaceReading_ = true;
  freeSpaceStale_ = false;
  runOffQtThread(
      this, [path = form_->saveDirectoryPath] { return ProgramServices::availableDiskSpaceBytes(path); },
      [this](std::optional<std::int64_t> freeBytes) {
        // Must be cleared before the repeat below, or readFreeSpace would only mark itself stale
        // again and return.
        freeSpaceReading_ = false;
        freeBytes_ = freeBytes;
        ++freeSpaceReads_;
        updateBanner();
        if (freeSpaceStale_) readFreeSpace();
      });
}

// Uses the last known free space; while that is unknown there is no banner. The signal also covers
// selectedSize, so it matters even when the banner text stays the same.
void AddTorrentSheetModel::updateBanner() {
  banner_ = diskSpaceBanner(freeBytes_, selectedBytes_, root_ ? root_->language() : ZarnLanguage::en);
  emit bannerChanged();
}

QString AddTorrentSheetModel::magnetInput() const { return qs(form_->magnetInput); }

void AddTorrentSheetModel::setMagnetInput(const QString& text) {
  std::string value = text.toStdString();
  // Stops a binding that writes the same text back from parsing and signalling again.
  if (value == form_->magnetInput) return;
  // Noted before parsing, because a valid link clears the metainfo and the file list must then be
  // emptied.
  const bool hadFile = form_->parsedMetainfo.has_value();
  form_->magnetInput = value;
  form_->parseMagnetText(value);
  // The latest action wins: a file still being read no longer replaces this link.
  if (form_->parsedMagnet && loadsInFlight_ > 0) ++loadGeneration_;
  if (hadFile && !form_->parsedMetainfo) filesReplaced();
  emit formChanged();
  emit textsChanged();
}

QString AddTorrentSheetModel::parseError() const { return form_->parseError ? qs(*form_->parseError) : QString(); }

// A loaded file's name comes first, then the magnet's display name, and the info hash in hex when
// the link has no name.
QString AddTorrentSheetModel::summaryName() const {
  if (form_->parsedMetainfo) return qs(form_->parsedMetainfo->name);
  if (form_->parsedMagnet) {
    const auto& magnet = *form_->parsedMagnet;
    return qs(magnet.displayName ? *magnet.displayName : magnet.infoHash.hexString());
  }
  return {};
}

QString AddTorrentSheetModel::summaryDetail() const {
  const ZarnLanguage language = root_ ? root_->language() : ZarnLanguage::en;
  if (form_->parsedMetainfo) {
    const auto& m = *form_->parsedMetainfo;
    // The part shared by both languages, ending in a space so that only the noun differs: "1
    // piece" but "2 pieces".
    const std::string head = ZarnByteFormatter::format(m.totalLength) + " · " + std::to_string(m.pieceCount()) + " ";
    return qs(zarnText(head + (m.pieceCount() == 1 ? "piece" : "pieces"), head + "parça", language));
  }
  if (form_->parsedMagnet) {
    const auto count = form_->parsedMagnet->trackers.size();
    const std::string n = std::to_string(count) + " ";
    // Turkish keeps the singular after a number.
    return qs(zarnText(n + (count == 1 ? "tracker" : "trackers"), n + "izleyici", language));
  }
  return {};
}

QString AddTorrentSheetModel::saveDirectoryPath() const { return qs(form_->saveDirectoryPath); }

// The index is a position in allTorrentCategories, the same order that categoryLabels and
// setCategory use. A category not found there falls back to 0.
int AddTorrentSheetModel::category() const {
  for (std::size_t i = 0; i < allTorrentCategories.size(); ++i)
    if (allTorrentCategories[i] == form_->selectedCategory) return static_cast<int>(i);
  return 0;
}

void AddTorrentSheetModel::setCategory(int index) {
  // An index outside the list, such as -1 for no choice, is ignored.
  if (index < 0 || index >= static_cast<int>(allTorrentCategories.size())) return;
  if (form_->selectedCategory == allTorrentCategories[static_cast<std::size_t>(index)]) return;
  form_->selectedCategory = allTorrentCategories[static_cast<std::size_t>(index)];
  emit formChanged();
}

QStringList AddTorrentSheetModel::categoryLabels() const {
  QStringList labels;
  for (auto c : allTorrentCategories)
    labels << qs(TorrentLabels::category(c, root_ ? root_->language() : ZarnLanguage::en));
  return labels;
}

void AddTorrentSheetModel::setSequentialDownload(bool on) {
  // The signal goes out only on a real change, which keeps two-way bindings from looping.
  if (form_->sequentialDownload == on) return;
  form_->sequentialDownload = on;
  emit formChanged();
}

void AddTorrentSheetModel::setStartImmediately(bool on) {
  if (form_->startImmediately == on) return;
  form_->startImmediately = on;
  emit formChanged();
}

QString AddTorrentSheetModel::bannerText() const { return banner_ ? qs(banner_->text) : QString(); }

QString AddTorrentSheetModel::selectedSize() const { return qs(ZarnByteFormatter::format(selectedBytes_)); }

}  // namespace zarn
