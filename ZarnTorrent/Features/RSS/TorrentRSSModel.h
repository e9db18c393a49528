#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <vector>

#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnTorrent/Common/ActionFeedbackValue.h"
#include "ZarnTorrentCore/Model/RSSFeedRule.h"

namespace zarn {

struct NewRSSForm;
class TorrentViewModel;

// The RSS page: switching and deleting rules, the on-demand check with its step
// feedback, and the download of a matched item.
class TorrentRSSModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")
  Q_PROPERTY(bool isCheckingRSS READ isCheckingRSS NOTIFY isCheckingRSSChanged)
  Q_PROPERTY(zarn::ActionFeedbackValue checkFeedback READ checkFeedbackValue NOTIFY checkFeedbackChanged)

 public:
  static constexpr std::size_t runningStepsShown = 5;

  explicit TorrentRSSModel(TorrentViewModel& root);
  ~TorrentRSSModel() override;

  Q_INVOKABLE void deleteRSSRule(const QString& id);
  Q_INVOKABLE void toggleRSSRule(const QString& id, bool enabled);
  Q_INVOKABLE void checkRSSFeedsNow();
  void downloadRSSItem(const RSSFeedItem& item);
  void downloadRSSItemID(const QString& id);
  // The add-rule card: name, feedURL, includePattern, excludePattern, category, autoDownload.
  void addRSSRule(const QVariantMap& rule);
  // Appends the form's rule under a new id and saves; false when the form adds nothing.
  bool addRSSRule(const NewRSSForm& form);
  void dismissCheckFeedback();

  [[nodiscard]] const std::vector<RSSFeedItem>& rssPreviewItems() const { return preview_; }
  [[nodiscard]] const std::optional<ActionFeedbackSnapshot>& rssCheckFeedback() const { return feedback_; }
  bool isCheckingRSS() const { return isCheckingRSS_; }
  ActionFeedbackValue checkFeedbackValue() const;

 signals:
  // rssPreviewItems changed: the page makes its rows from them.
  void previewChanged();
  void isCheckingRSSChanged();
  void checkFeedbackChanged();

 private:
  void publishFeedback(std::optional<ActionFeedbackSnapshot> snapshot);
  void publishPreview(std::vector<RSSFeedItem> items);

  TorrentViewModel& root_;
  std::vector<RSSFeedItem> preview_;
  std::optional<ActionFeedbackSnapshot> feedback_;
  bool isCheckingRSS_ = false;
};

}  // namespace zarn
