#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ZarnTorrent/Common/RSSPageLogic.h"

namespace zarn {

class KeyedListModel;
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

// The RSS page's state: its texts, the rule rows and the first matched items as the page
// shows them, and its actions, all through the view model's RSS object.
class RSSPagePresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("ZarnKitUI/Models/KeyedListModel.h")
  Q_MOC_INCLUDE("ZarnTorrent/Common/TorrentViewModel.h")
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
  // Fixed texts by name; "categories" lists every category's label in declaration order.
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)
  Q_PROPERTY(QString configuredFeedsTitle READ configuredFeedsTitle NOTIFY rulesChanged)
  // Rows: name, feedURL, isEnabled, include, exclude, outcome, outcomeIsError.
  Q_PROPERTY(zarn::KeyedListModel* ruleRows READ ruleRows CONSTANT)
  // Rows: title, source; the first 25 matched items.
  Q_PROPERTY(zarn::KeyedListModel* itemRows READ itemRows CONSTANT)

 public:
  explicit RSSPagePresenter(QObject* parent = nullptr);
  ~RSSPagePresenter() override;

  TorrentViewModel* viewModel() const { return viewModel_; }
  void setViewModel(TorrentViewModel* viewModel);
  QVariantMap texts() const { return texts_; }
  QString configuredFeedsTitle() const { return configuredFeedsTitle_; }
  KeyedListModel* ruleRows() const { return ruleRows_; }
  KeyedListModel* itemRows() const { return itemRows_; }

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
  QVariantMap texts_;
  QString configuredFeedsTitle_;
  KeyedListModel* ruleRows_;
  KeyedListModel* itemRows_;
};

}  // namespace zarn
