/*
 * Holds what a feedback composer view shows and does. Setters and actions change either the inputs
 * or the state, then emit the matching signal so that bindings read again. Kinds and screenshots
 * are copied out into keyed row lists, so an action that touches attachments publishes the rows
 * before it signals. A send takes a submission built from the state, runs it on a blocking pool,
 * and one of two callbacks writes the outcome back into the state.
 */
#include "ZarnKitUI/Account/ZarnFeedbackSheetModel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QImage>
#include <QUrl>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKitUI/Bridge/QtTask.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnKitUI/ZarnQtSupport.h"
#include "ZarnKitUI/ZarnFeedback.h"

namespace zarn {

namespace {

// The blocking send, as a named type for the pool.
struct SendNote {
  // Held by value: the pool works on its own submission while the sheet's fields can still be
  // edited.
  ZarnFeedbackSubmission note;
  ZarnFeedbackReceipt operator()() const { return ZarnFeedbackService::submit(note); }
};

// The stored exception has to be rethrown to learn its type. The feedback error is matched first,
// so its own description is used rather than the plain what() text.
std::string feedbackErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZarnFeedbackError& e) {
    return e.localizedDescription();
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

QHash<int, QByteArray> ZarnFeedbackKindRow::roleNames() {
  return {{Value, "value"}, {KindTitle, "kindTitle"}, {KindSymbol, "kindSymbol"}};
}

QVariant ZarnFeedbackKindRow::data(int role) const {
  switch (role) {
    case Value: return value;
    case KindTitle: return kindTitle;
    case KindSymbol: return kindSymbol;
    default: return {};
  }
}

QHash<int, QByteArray> ZarnFeedbackShotRow::roleNames() {
  return {{ShotID, "shotID"},
          {Filename, "filename"},
          {MimeType, "mimeType"},
          {FormattedSize, "formattedSize"},
          {Source, "source"}};
}

QVariant ZarnFeedbackShotRow::data(int role) const {
  switch (role) {
    case ShotID: return shotID;
    case Filename: return filename;
    case MimeType: return mimeType;
    case FormattedSize: return formattedSize;
    case Source: return source;
    default: return {};
  }
}

// Both lists are children of this object, so Qt deletes them with it. The kinds are published here
// because setLanguage() returns early for an unchanged language and would leave the list unfilled
// in the default one.
ZarnFeedbackSheetModel::ZarnFeedbackSheetModel(QObject* parent)
    : QObject(parent),
      kinds_(new KeyedRows<ZarnFeedbackKindRow>(this)),
      screenshots_(new KeyedRows<ZarnFeedbackShotRow>(this)) {
  publishKinds();
}

// One stateChanged serves all the state's properties, so it goes out only after the change is
// complete. Callers that need to publish rows between the two steps don't use this helper.
template <typename F>
void ZarnFeedbackSheetModel::edit(F&& change) {
  change(state_);
  emit stateChanged();
}

void ZarnFeedbackSheetModel::setAppName(const QString& name) {
  if (inputs_.appName == name.toStdString()) return;
  inputs_.appName = name.toStdString();
  emit inputsChanged();
}

void ZarnFeedbackSheetModel::setShortVersion(const QString& version) {
  if (inputs_.version.shortVersion == version.toStdString()) return;
  inputs_.version.shortVersion = version.toStdString();
  emit inputsChanged();
}

// A code that fromRawValue() rejects selects English. Titles depend on the language, so the kinds
// are published again before the signal.
void ZarnFeedbackSheetModel::setLanguage(const QString& code) {
  auto language = ZarnLanguage::fromRawValue(code.toStdString()).value_or(ZarnLanguage::en);
  if (language == inputs_.language) return;
  inputs_.language = language;
  publishKinds();
  emit inputsChanged();
}

// An empty string is stored as no value, so clearing a base that was never set compares equal and
// emits nothing.
void ZarnFeedbackSheetModel::setBaseURL(const QString& base) {
  std::optional<std::string> value;
  if (!base.isEmpty()) value = base.toStdString();
  if (value == inputs_.baseURL) return;
  inputs_.baseURL = value;
  emit inputsChanged();
}

void ZarnFeedbackSheetModel::publishKinds() {
  std::vector<ZarnFeedbackKindRow> rows;
  for (const auto& kind : ZarnFeedbackKind::allCases()) {
    const auto value = toQString(kind.rawValue());
    // The raw value is both key and value, so a language change alters titles but keeps the row
    // keys.
    rows.push_back({std::string(kind.rawValue()), value, toQString(kind.title(inputs_.language)),
                    toQString(kind.symbolName())});
  }
  kinds_->publish(std::move(rows));
}

QString ZarnFeedbackSheetModel::kind() const { return toQString(state_.kind.rawValue()); }

void ZarnFeedbackSheetModel::setKind(const QString& raw) {
  auto kind = ZarnFeedbackKind::fromRawValue(raw.toStdString());
  // An unknown raw value leaves the chosen kind as it is.
  if (!kind || *kind == state_.kind) return;
  edit([&](auto& s) { s.kind = *kind; });
}

void ZarnFeedbackSheetModel::setEmail(const QString& text) {
  // Equal text returns before the signal, so a view that writes its own text back doesn't set off
  // another round of updates.
  if (state_.email == text.toStdString()) return;
  edit([&](auto& s) { s.email = text.toStdString(); });
}

void ZarnFeedbackSheetModel::setSenderName(const QString& text) {
  if (state_.senderName == text.toStdString()) return;
  edit([&](auto& s) { s.senderName = text.toStdString(); });
}

void ZarnFeedbackSheetModel::setSubject(const QString& text) {
  if (state_.subject == text.toStdString()) return;
  edit([&](auto& s) { s.subject = text.toStdString(); });
}

void ZarnFeedbackSheetModel::setMessage(const QString& text) {
  if (state_.message == text.toStdString()) return;
  edit([&](auto& s) { s.message = text.toStdString(); });
}

QString ZarnFeedbackSheetModel::receiptReference() const {
  return state_.receipt ? toQString(state_.receipt->referenceCode) : QString();
}

QString ZarnFeedbackSheetModel::receiptMessage() const {
  return state_.receipt ? toQString(state_.receipt->message) : QString();
}

// Gives 0 without a receipt too; hasReceipt tells that apart from a receipt with no attachments.
double ZarnFeedbackSheetModel::receiptAttachments() const {
  return state_.receipt ? double(state_.receipt->attachmentsCount) : 0;
}

// Rebuilds the rows from the state and carries decode results over by id. With a and b already
// known and c added, only c is decoded.
void ZarnFeedbackSheetModel::publishScreenshots() {
  std::vector<ZarnFeedbackShotRow> rows;
  QHash<QString, bool> decodes;
  for (const auto& shot : state_.screenshots) {
    QString id = toQString(shot.id);
    // Decoded once per attachment: bytes that are no image leave the tile without a
    // picture (and the image element without an error).
    auto known = decodes_.find(id);
    bool ok = known != decodes_.end()
                  ? *known
                  : !QImage::fromData(reinterpret_cast<const uchar*>(shot.data.data()), int(shot.data.size())).isNull();
    decodes.insert(id, ok);
    rows.push_back({shot.id, id, toQString(shot.filename), toQString(shot.mimeType), toQString(shot.formattedSize()),
                    ok ? toQString("data:" + shot.mimeType + ";base64," + base64Encode(shot.data)) : QString()});
  }
  // The new map holds just the ids present now, so results for removed screenshots are dropped.
  decodes_ = std::move(decodes);
  screenshots_->publish(std::move(rows));
}

void ZarnFeedbackSheetModel::pasteFromClipboard() {
  state_.pasteFromClipboard(&ZarnFeedback::readScreenshotFromPasteboard, inputs_.language);
  publishScreenshots();
  emit stateChanged();
}

void ZarnFeedbackSheetModel::pickScreenshotsFromDisk() {
  // Cleared before the panel opens, so an earlier error goes away even if the user cancels.
  edit([](auto& s) { s.errorMessage.reset(); });
  // The open panel needs a widgets application; without one there is nothing to pick from.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  QStringList files = QFileDialog::getOpenFileNames(
      nullptr, toQString(zarnText("Choose Image…", "Görsel Seç…", inputs_.language)), QString(),
      QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.tiff *.bmp)"));
  if (!files.isEmpty()) addPickedFiles(files);
}

void ZarnFeedbackSheetModel::addPickedFiles(const QStringList& files) {
  std::vector<std::filesystem::path> paths;
  for (const QString& file : files) {
    QUrl url(file);
    paths.emplace_back((url.isLocalFile() ? url.toLocalFile() : file).toStdString());
  }
  state_.addPickedFiles(paths);
  publishScreenshots();
  emit stateChanged();
}

void ZarnFeedbackSheetModel::removeScreenshot(const QString& id) {
  state_.removeScreenshot(id.toStdString());
  publishScreenshots();
  emit stateChanged();
}

// Ignored while a send is running. The signal after beginSubmit() lets the view show the started
// send before any outcome arrives. Both callbacks change state_ without a lock, so they must run
// on this object's thread.
void ZarnFeedbackSheetModel::submitFeedback() {
  if (state_.isSubmitting) return;
  ZarnFeedbackSubmission note = state_.beginSubmit(inputs_);
  emit stateChanged();
  // A send still running when the sheet goes away is abandoned: its outcome has no sheet.
  send_ = startOnExecutor(
      this, blockingPool().get_executor(), runBlocking(SendNote{std::move(note)}),
      [this](ZarnFeedbackReceipt receipt) { edit([&](auto& s) { s.finishSubmit(std::move(receipt)); }); },
      [this](std::exception_ptr error) { edit([&](auto& s) { s.failSubmit(feedbackErrorText(error)); }); });
}

void ZarnFeedbackSheetModel::openInBrowser() {
  auto url = ZarnFeedbackService::webFeedbackURL(inputs_.appName, inputs_.version, state_.kind, inputs_.language,
                                                 inputs_.baseURL);
  if (!url) return;
  // Strict parsing rejects a malformed address instead of repairing it. The scheme check then
  // matters because the base can be set from outside: an "ftp" base opens nothing.
  QUrl page(toQString(*url), QUrl::StrictMode);
  if (page.isValid() && (page.scheme() == "https" || page.scheme() == "http")) QDesktopServices::openUrl(page);
}

// The rows follow whatever attachments the reset leaves; with none, the list and the decode
// results both end up empty.
void ZarnFeedbackSheetModel::resetForAnotherNote() {
  state_.resetForAnotherNote();
  publishScreenshots();
  emit stateChanged();
}

}  // namespace zarn
