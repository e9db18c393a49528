/*
 * Carries out the RSS page's actions against the root view model: edits the stored rules, runs the
 * check and hands matched items over for download. Each rule edit copies the whole settings,
 * changes the copy and saves it back through the root. A check runs in steps: start feedback,
 * engine call, preview, settings read back, final feedback. Preview and feedback are kept here and
 * replaced only through the two publish methods, which check the thread and emit the change
 * signal.
 */
#include "ZarnTorrent/Features/RSS/TorrentRSSModel.h"

#include <QUuid>

#include "ZarnTorrent/Common/ActionFeedbackValue.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Features/RSS/RSSActionLogic.h"
#include "ZarnTorrent/Features/RSS/RSSPageLogic.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"

namespace zarn {

// As a child of root this object is deleted with it at the latest, which is what lets it keep a
// plain reference.
TorrentRSSModel::TorrentRSSModel(TorrentViewModel& root)
    : QObject(&root), root_(root) {}

TorrentRSSModel::~TorrentRSSModel() = default;

void TorrentRSSModel::deleteRSSRule(const QString& id) {
  auto settings = root_.settings();
  const auto key = id.toStdString();
  // Removes every rule with this id, duplicates included. The settings are saved even when nothing
  // matched.
  std::erase_if(settings.rssRules, [&](const RSSFeedRule& rule) { return rule.id == key; });
  root_.saveSettings(std::move(settings));
}

void TorrentRSSModel::toggleRSSRule(const QString& id, bool enabled) {
  auto settings = root_.settings();
  const auto key = id.toStdString();
  // Changes only the first rule with this id, which is also the one the page shows when two share
  // it.
  auto found = std::find_if(settings.rssRules.begin(), settings.rssRules.end(),
                            [&](const RSSFeedRule& rule) { return rule.id == key; });
  if (found == settings.rssRules.end()) return;
  found->isEnabled = enabled;
  root_.saveSettings(std::move(settings));
}

// Takes the form as a map and passes it to the overload below, whose result is dropped: a blank
// URL adds nothing and tells the caller nothing.
void TorrentRSSModel::addRSSRule(const QVariantMap& fields) {
  NewRSSForm form;
  form.name = fields.value("name").toString().toStdString();
  form.feedURL = fields.value("feedURL").toString().toStdString();
  form.includePattern = fields.value("includePattern").toString().toStdString();
  form.excludePattern = fields.value("excludePattern").toString().toStdString();
  const int category = fields.value("category", 0).toInt();
  // A number outside the enum is ignored and the form keeps its default, general.
  if (category >= 0 && category <= static_cast<int>(TorrentCategory::games)) {
    form.category = static_cast<TorrentCategory>(category);
  }
  // A missing key reads as false here, although a new NewRSSForm has auto-download on.
  form.autoDownload = fields.value("autoDownload").toBool();
  addRSSRule(form);
}

bool TorrentRSSModel::addRSSRule(const NewRSSForm& form) {
  // The id is made before the form is tested; for a blank URL it is simply discarded.
  auto rule = form.makeRule(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
  if (!rule) return false;
  auto settings = root_.settings();
  settings.rssRules.push_back(std::move(*rule));
  root_.saveSettings(std::move(settings));
  return true;
}

void TorrentRSSModel::checkRSSFeedsNow() {
  auto start = RSSActionLogic::checkStart(root_.settings().rssRules, root_.clock().wallNow(), root_.language());
  // Published in both cases: when no check starts, this warning is the only answer the user gets.
  publishFeedback(std::move(start.feedback));
  if (!start.starts) return;
  isCheckingRSS_ = true;
  emit isCheckingRSSChanged();
  root_.engine().call(&TorrentEngineAPI::checkRSSFeedsDetailed).then([this](RSSCheckReport report) {
    // Passes a copy, because checkFinished still counts report.matchedItems once the settings are
    // back.
    publishPreview(report.matchedItems);
    // Taken before the request is sent and handed back with its answer. The settings are read
    // again because the rule rows take their last error and match count from them.
    const auto ticket = root_.settingsReadBackTicket();
    root_.engine()
        .call(&TorrentEngineAPI::currentSettings)
        .then([this, ticket, report = std::move(report)](TorrentSettings settings) {
          root_.publishSettingsReadBack(ticket, std::move(settings));
          // The busy mark falls only after the settings are published, so it covers both engine
          // calls.
          isCheckingRSS_ = false;
          emit isCheckingRSSChanged();
          auto outcome = RSSActionLogic::checkFinished(report, root_.clock().wallNow(), root_.language());
          // Copied first, since the next line moves the snapshot that holds it.
          const auto headline = outcome.feedback.headline;
          publishFeedback(std::move(outcome.feedback));
          if (outcome.toast) root_.showToast(headline, outcome.toastIsError);
        });
  });
}

void TorrentRSSModel::downloadRSSItem(const RSSFeedItem& item) {
  const auto& settings = root_.settings();
  // A magnet link becomes a full add request with the default folder and sequential setting. Any
  // other item is passed on as a URL, without a save folder. Both use the category general, not
  // that of the rule which matched.
  if (item.isMagnet) {
    AddTorrentRequest request;
    request.magnetURI = item.downloadURL;
    request.saveDirectory = settings.defaultSaveDirectoryPath;
    request.category = TorrentCategory::general;
    request.sequentialDownload = settings.defaultSequentialDownload;
    request.startImmediately = true;
    root_.intake()->submitAddRequest(std::move(request), true);
    return;
  }
  root_.intake()->addRemoteTorrentURL(item.downloadURL, TorrentCategory::general, settings.defaultSequentialDownload,
                                      true);
}

void TorrentRSSModel::downloadRSSItemID(const QString& id) {
  const auto key = id.toStdString();
  // Searches the whole preview, not just the 25 items the page lists. An id that a newer check has
  // replaced finds nothing and is ignored.
  for (const auto& item : preview_) {
    if (item.id == key) {
      downloadRSSItem(item);
      return;
    }
  }
}

void TorrentRSSModel::dismissCheckFeedback() { publishFeedback(std::nullopt); }

void TorrentRSSModel::publishFeedback(std::optional<ActionFeedbackSnapshot> snapshot) {
  // Checked before the member changes, as feedback_ is read without a lock by checkFeedbackValue.
  // An empty snapshot is valid and clears the feedback.
  requireOwnThread(this, "rssCheckFeedback");
  feedback_ = std::move(snapshot);
  emit checkFeedbackChanged();
}

void TorrentRSSModel::publishPreview(std::vector<RSSFeedItem> items) {
  requireOwnThread(this, "rssPreviewItems");
  preview_ = std::move(items);
  emit previewChanged();
}

ActionFeedbackValue TorrentRSSModel::checkFeedbackValue() const {
  return ActionFeedbackKinds::toValue(feedback_);
}

}  // namespace zarn
