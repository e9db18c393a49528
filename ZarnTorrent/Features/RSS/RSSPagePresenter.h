#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Features/RSS/RSSPageLogic.h"

namespace zarn {

class TorrentRSSModel;
class TorrentViewModel;

// The RSS page's add-rule form: made with the page, so typed text is lost when the page goes.
class NewRSSFormState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
  Q_PROPERTY(QString feedURL READ feedURL WRITE setFeedURL NOTIFY formChanged)
  Q_PROPERTY(QString includePattern READ includePattern WRITE setIncludePattern NOTIFY formChanged)
  Q_PROPERTY(QString excludePattern READ excludePattern WRITE setExcludePattern NOTIFY formChanged)
  // A TorrentCategory, by its place in the category list.
  Q_PROPERTY(int category READ category WRITE setCategory NOTIFY formChanged)
  Q_PROPERTY(bool autoDownload READ autoDownload WRITE setAutoDownload NOTIFY formChanged)
  Q_PROPERTY(bool canAdd READ canAdd NOTIFY formChanged)

 public:
  explicit NewRSSFormState(QObject* parent = nullptr);

  [[nodiscard]] const NewRSSForm& form() const { return form_; }
  void clearTexts();
  // Back to a new form's values, as when the page is shown again.
  Q_INVOKABLE void reset();

  QString name() const { return QString::fromStdString(form_.name); }
  void setName(const QString& value);
  QString feedURL() const { return QString::fromStdString(form_.feedURL); }
  void setFeedURL(const QString& value);
  QString includePattern() const { return QString::fromStdString(form_.includePattern); }
  void setIncludePattern(const QString& value);
  QString excludePattern() const { return QString::fromStdString(form_.excludePattern); }
  void setExcludePattern(const QString& value);
  int category() const { return static_cast<int>(form_.category); }
  void setCategory(int value);
  bool autoDownload() const { return form_.autoDownload; }
  void setAutoDownload(bool value);
  bool canAdd() const { return form_.canAdd(); }

 signals:
  void formChanged();

 private:
  void setText(std::string& field, const QString& value);
  NewRSSForm form_;
};

// A rule as the page lists it.
struct RSSRuleRow {
  enum Role { Name = KeyedListModel::FirstRowRole, FeedURL, IsEnabled, Include, Exclude, Outcome, OutcomeIsError };
  std::string id;
  QString name;
  QString feedURL;
  bool isEnabled = false;
  QString include;
  QString exclude;
  QString outcome;
  bool outcomeIsError = false;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const RSSRuleRow&, const RSSRuleRow&) = default;
};

// A matched item: its title and where it came from.
struct RSSItemRow {
  enum Role { Title = KeyedListModel::FirstRowRole, Source };
  std::string id;
  QString title;
  QString source;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const RSSItemRow&, const RSSItemRow&) = default;
};

// The RSS page's fixed texts in the current language, and the category names.
struct RSSPageTexts {
  Q_GADGET
  QML_VALUE_TYPE(rssPageTexts)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString checkAll MEMBER checkAll)
  Q_PROPERTY(QString scanning MEMBER scanning)
  Q_PROPERTY(QString namePlaceholder MEMBER namePlaceholder)
  Q_PROPERTY(QString urlPlaceholder MEMBER urlPlaceholder)
  Q_PROPERTY(QString includePlaceholder MEMBER includePlaceholder)
  Q_PROPERTY(QString excludePlaceholder MEMBER excludePlaceholder)
  Q_PROPERTY(QString category MEMBER category)
  Q_PROPERTY(QString autoDownload MEMBER autoDownload)
  Q_PROPERTY(QString addRule MEMBER addRule)
  Q_PROPERTY(QString noRules MEMBER noRules)
  Q_PROPERTY(QString matchedTitle MEMBER matchedTitle)
  Q_PROPERTY(QString noMatches MEMBER noMatches)
  Q_PROPERTY(QString download MEMBER download)
  // The category names, indexed by category.
  Q_PROPERTY(QStringList categories MEMBER categories)

 public:
  QString title;
  QString checkAll;
  QString scanning;
  QString namePlaceholder;
  QString urlPlaceholder;
  QString includePlaceholder;
  QString excludePlaceholder;
  QString category;
  QString autoDownload;
  QString addRule;
  QString noRules;
  QString matchedTitle;
  QString noMatches;
  QString download;
  QStringList categories;
};

// The RSS page's state: its texts, the rule rows and the first matched items as the page
// shows them, and its actions, all through the view model's RSS object.
class RSSPagePresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("ZarnKitUI/Models/KeyedListModel.h")
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")
  Q_MOC_INCLUDE("ZarnTorrent/Features/RSS/TorrentRSSModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  // The root's RSS model: the check's busy mark and feedback.
  Q_PROPERTY(zarn::TorrentRSSModel* rss READ rss NOTIFY viewModelChanged)
  // Fixed texts by name; "categories" lists every category's label in declaration order.
  Q_PROPERTY(zarn::RSSPageTexts texts READ texts NOTIFY textsChanged)
  Q_PROPERTY(QString configuredFeedsTitle READ configuredFeedsTitle NOTIFY rulesChanged)
  Q_PROPERTY(zarn::KeyedListModel* ruleRows READ ruleRows CONSTANT)
  // The first 25 matched items.
  Q_PROPERTY(zarn::KeyedListModel* itemRows READ itemRows CONSTANT)

 public:
  explicit RSSPagePresenter(QObject* parent = nullptr);
  ~RSSPagePresenter() override;

  TorrentViewModel* viewModel() const;
  // Taken once, as the view is made; a later write is refused.
  void setViewModel(TorrentViewModel* viewModel);
  TorrentRSSModel* rss() const;
  RSSPageTexts texts() const { return texts_; }
  QString configuredFeedsTitle() const { return configuredFeedsTitle_; }
  KeyedRows<RSSRuleRow>* ruleRows() const { return ruleRows_; }
  KeyedRows<RSSItemRow>* itemRows() const { return itemRows_; }

  // Appends the form's rule, says so, and empties the form's texts.
  Q_INVOKABLE void addRule(zarn::NewRSSFormState* form);
  Q_INVOKABLE void setRuleEnabled(const QString& id, bool enabled);
  Q_INVOKABLE void deleteRule(const QString& id);
  Q_INVOKABLE void checkAllFeeds();
  Q_INVOKABLE void download(const QString& itemID);
  Q_INVOKABLE void dismissFeedback();

 signals:
  void viewModelChanged();
  void textsChanged();
  void rulesChanged();

 private:
  void rebuildTexts();
  void rebuildRules();
  void rebuildItems();

  QPointer<TorrentViewModel> viewModel_;
  RSSPageTexts texts_;
  QString configuredFeedsTitle_;
  KeyedRows<RSSRuleRow>* ruleRows_;
  KeyedRows<RSSItemRow>* itemRows_;
};

}  // namespace zarn
