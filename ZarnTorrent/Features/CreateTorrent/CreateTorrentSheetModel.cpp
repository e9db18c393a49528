/*
 * Runs the create-torrent form from the choice of a source to the written file. Setters and
 * chooseSource change form_ on the Qt thread; createAndSave turns it into options and hands
 * hashing and writing to the pool. Progress values come back as posted calls, and the end arrives
 * either in succeeded, which uses root_ for the magnet link, seeding and toast, or in the error
 * callback, which stores the message. The stop source ties the pool work to the life of the model,
 * and creation_ tells the posts of one creation from those of the next.
 */
#include "ZarnTorrent/Features/CreateTorrent/CreateTorrentSheetModel.h"

#include <atomic>
#include <chrono>
#include <string_view>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKitUI/Bridge/QtDispatcher.h"
#include "ZarnTorrent/Common/OffQtThread.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/SavePanelRequests.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrentCore/Engine/ProgramServices.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace {

// The length is passed explicitly because torrent data is binary: a zero byte inside it must not
// end the text view early.
void writeTorrentFile(const std::filesystem::path& destination, const Bytes& data) {
  writeFileAtomically(destination, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// On the blocking pool. A sheet closed meanwhile (its stop requested) stops the hashing
// and writes nothing.
TorrentCreationResult createAndWrite(const TorrentCreationOptions& options,
                                     const TorrentCreator::ProgressCallback& progress, std::stop_token stop,
                                     const std::filesystem::path& destination) {
  TorrentCreationResult result = TorrentCreator::createBlocking(options, progress, stop);
  // A throw from the hashing or the write leaves before the return, so such a creation yields no
  // result for succeeded to use.
  if (!stop.stop_requested()) writeTorrentFile(destination, result.torrentData);
  return result;
}

}  // namespace

// The pool thread's side of the progress: the time of the last post, so a fast creator
// does not flood the Qt thread.
struct CreateTorrentSheetModel::Progress {
  // Steady-clock nanoseconds. 0 means nothing was posted yet, which lets the first value through
  // without waiting for an interval.
  std::atomic<std::int64_t> lastPost{0};
};

CreateTorrentSheetModel::CreateTorrentSheetModel(QObject* parent)
    : QObject(parent), form_(std::make_unique<CreateTorrentFormState>(ProgramServices::defaultPublicTrackers())) {}

// The pool job holds its own token, and the shared stop state outlives stop_, so the job can still
// read the request once the model is gone.
CreateTorrentSheetModel::~CreateTorrentSheetModel() { stop_.request_stop(); }

void CreateTorrentSheetModel::setViewModel(TorrentViewModel* root) {
  if (!setOnce(this, root_, root, "CreateTorrentSheetModel.viewModel")) return;
  // Replaces the whole form, not just the trackers, so any field set earlier returns to its
  // default. This must run before the user edits anything.
  if (const auto& catalogue = root->dynamicPublicTrackers(); !catalogue.empty())
    *form_ = CreateTorrentFormState(catalogue);
  // statusText depends on the language but is announced through progressChanged, so a language
  // switch has to emit that signal.
  connect(root, &TorrentViewModel::languageChanged, this, &CreateTorrentSheetModel::progressChanged);
  emit viewModelChanged();
  emit formChanged();
}

// Ignored while a creation runs, and for an empty or non-local URL; the previous source then
// stays.
void CreateTorrentSheetModel::chooseSource(const QUrl& source) {
  if (isCreating() || source.isEmpty() || !source.isLocalFile()) return;
  form_->sourceURL = std::filesystem::path(source.toLocalFile().toStdString());
  emit formChanged();
}

void CreateTorrentSheetModel::createAndSave(const QUrl& destination) {
  requireOwnThread(this, "CreateTorrentSheetModel.createAndSave");
  if (isCreating()) return;
  // A name typed into the panel comes back as a bare path, and without ".torrent" when
  // the user left it off.
  const auto chosen = SavePanelRequests::chosenPath(destination, {".torrent"});
  if (!chosen) return;
  // Taken on the Qt thread as a snapshot, so edits made to the form during the hashing do not
  // change the running creation.
  auto options = form_->creationOptions();
  if (!options) return;
  const std::filesystem::path target = *chosen;
  const std::filesystem::path source = *form_->sourceURL;
  form_->beginCreating();
  progressUpdates_ = 0;
  // Numbers this creation. If a post from creation 1 is still queued when creation 2 starts, it
  // carries 1, differs from creation_ and is dropped.
  const std::uint64_t creation = ++creation_;
  emit formChanged();
  emit progressChanged();

  // Shared, because the callback goes on using it on the pool after createAndSave has returned.
  auto state = std::make_shared<Progress>();
  Dispatcher toQt = qtDispatcherFor(this);
  // Runs on the pool, where `this` is only passed on and not dereferenced; the form is touched
  // solely inside the function posted through toQt.
  auto onProgress = [this, state, toQt, creation](double fraction) {
    using namespace std::chrono;
    const auto now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    const auto last = state->lastPost.load(std::memory_order_relaxed);
    // The final 1.0 always goes; the per-piece values at most once an interval.
    if (fraction < 1.0 && last != 0 && now - last < duration_cast<nanoseconds>(progressInterval).count()) return;
    // Only values that go out move the time forward. With a 33 ms interval, a post at 100 ms drops
    // a value at 120 ms and lets one at 140 ms through.
    state->lastPost.store(now, std::memory_order_relaxed);
    toQt([this, creation, fraction] {
      // The isCreating test also drops a value that arrives after its own creation ended, when the
      // number still matches.
      if (creation != creation_ || !form_->isCreating) return;
      form_->progress = fraction;
      ++progressUpdates_;
      emit progressChanged();
    });
  };
  runOffQtThread(
      this,
      [options = std::move(*options), onProgress = std::move(onProgress), stop = stop_.get_token(), target] {
        return createAndWrite(options, onProgress, stop, target);
      },
      [this, target, source](TorrentCreationResult result) {
        succeeded(target, source, std::move(result.torrentData), result.magnetURI);
      },
      [this](std::exception_ptr error) {
        // finished() is not emitted here, so the sheet stays open with the message, and the user's
        // choices can be tried again.
        form_->finishCreating(describeError(error));
        emit formChanged();
        emit progressChanged();
      });
}

void CreateTorrentSheetModel::succeeded(const std::filesystem::path& destination, const std::filesystem::path& source,
                                        Bytes data, const std::string& magnet) {
  // root_ turns null when the view model is destroyed. The file is already written by then, so the
  // creation still ends as a success, without link, seeding or toast.
  if (root_) {
    // Marked as the program's own, so the clipboard banner does not offer it back.
    root_->intake()->copyOwnLink(magnet);
    if (form_->seedImmediately) root_->intake()->submitAddRequest(seedingRequest(std::move(data), source), false);
    root_->showToast(createdTorrentToast(destination.filename().string(), root_->language()), false);
  }
  form_->finishCreating(std::nullopt);
  emit formChanged();
  emit progressChanged();
  // Emitted last, so that whoever closes the sheet finds the form already out of its creating
  // state.
  emit finished();
}

QString CreateTorrentSheetModel::sourcePath() const { return form_->sourceURL ? qs(form_->sourceURL->string()) : QString(); }

QString CreateTorrentSheetModel::suggestedFileName() const {
  return form_->sourceURL ? qs(suggestedTorrentFileName(*form_->sourceURL)) : QString();
}

QUrl CreateTorrentSheetModel::suggestedFileURL() const {
  if (!form_->sourceURL) return {};
  std::filesystem::path source = *form_->sourceURL;
  // A folder path may end in a separator and then has no filename. "/data/film/" becomes
  // "/data/film" here, so the proposal is "/data/film.torrent" beside the folder, not inside it.
  if (!source.has_filename()) source = source.parent_path();
  return QUrl::fromLocalFile(qs((source.parent_path() / suggestedTorrentFileName(source)).string()));
}

QString CreateTorrentSheetModel::trackersText() const { return qs(form_->trackersText); }

void CreateTorrentSheetModel::setTrackersText(const QString& text) {
  // An unchanged text emits nothing, which keeps a field bound both ways from echoing its own
  // write. The other setters guard likewise.
  if (qs(form_->trackersText) == text) return;
  form_->trackersText = text.toStdString();
  emit formChanged();
}

QString CreateTorrentSheetModel::webSeedURL() const { return qs(form_->webSeedURL); }

void CreateTorrentSheetModel::setWebSeedURL(const QString& text) {
  if (qs(form_->webSeedURL) == text) return;
  form_->webSeedURL = text.toStdString();
  emit formChanged();
}

QString CreateTorrentSheetModel::comment() const { return qs(form_->comment); }

void CreateTorrentSheetModel::setComment(const QString& text) {
  if (qs(form_->comment) == text) return;
  form_->comment = text.toStdString();
  emit formChanged();
}

void CreateTorrentSheetModel::setPrivate(bool on) {
  if (form_->isPrivate == on) return;
  form_->isPrivate = on;
  emit formChanged();
}

int CreateTorrentSheetModel::pieceSizeIndex() const {
  for (std::size_t i = 0; i < pieceSizeOptions.size(); ++i)
    if (pieceSizeOptions[i].bytes == form_->pieceSizeChoice) return static_cast<int>(i);
  // A size not in the table falls back to index 0, "Auto".
  return 0;
}

void CreateTorrentSheetModel::setPieceSizeIndex(int index) {
  // An index outside the table is ignored, including the -1 a picker reports with no selection.
  // Index 3 stores 262144 bytes.
  if (index < 0 || index >= static_cast<int>(pieceSizeOptions.size())) return;
  const auto bytes = pieceSizeOptions[static_cast<std::size_t>(index)].bytes;
  if (form_->pieceSizeChoice == bytes) return;
  form_->pieceSizeChoice = bytes;
  emit formChanged();
}

QStringList CreateTorrentSheetModel::pieceSizeLabels() const {
  QStringList labels;
  for (const auto& option : pieceSizeOptions) labels << QString::fromUtf8(option.label.data(), option.label.size());
  return labels;
}

void CreateTorrentSheetModel::setSeedImmediately(bool on) {
  if (form_->seedImmediately == on) return;
  form_->seedImmediately = on;
  emit formChanged();
}

QString CreateTorrentSheetModel::statusText() const {
  return qs(creationStatusText(creationPercent(form_->progress), root_ ? root_->language() : ZarnLanguage::en));
}

QString CreateTorrentSheetModel::errorMessage() const {
  return form_->errorMessage ? qs(*form_->errorMessage) : QString();
}

}  // namespace zarn
