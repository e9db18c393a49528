#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Features/Discover/AddSearchProviderFormState.h"

namespace zarn {

// The add-search-provider sheet's form for one presentation: the definition, the JSON
// mapping, the live test and the add. A test answering after the sheet closed is dropped.
class AddSearchProviderSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zarn::TorrentViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged REQUIRED)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
  Q_PROPERTY(zarn::AddSearchProviderSheetModel::Kind kind READ kind WRITE setKind NOTIFY formChanged)
  Q_PROPERTY(QString endpointTemplate READ endpointTemplate WRITE setEndpointTemplate NOTIFY formChanged)
  Q_PROPERTY(QString apiKey READ apiKey WRITE setAPIKey NOTIFY formChanged)
  // An index into categoryLabels (the categories in declaration order).
  Q_PROPERTY(int defaultCategory READ defaultCategory WRITE setDefaultCategory NOTIFY formChanged)
  Q_PROPERTY(QString itemsPath READ itemsPath WRITE setItemsPath NOTIFY formChanged)
  Q_PROPERTY(QString titleKey READ titleKey WRITE setTitleKey NOTIFY formChanged)
  Q_PROPERTY(QString downloadURLKey READ downloadURLKey WRITE setDownloadURLKey NOTIFY formChanged)
  Q_PROPERTY(QString infoHashKey READ infoHashKey WRITE setInfoHashKey NOTIFY formChanged)
  Q_PROPERTY(QString sizeBytesKey READ sizeBytesKey WRITE setSizeBytesKey NOTIFY formChanged)
  Q_PROPERTY(QString seedersKey READ seedersKey WRITE setSeedersKey NOTIFY formChanged)
  Q_PROPERTY(QString leechersKey READ leechersKey WRITE setLeechersKey NOTIFY formChanged)
  Q_PROPERTY(bool isTesting READ isTesting NOTIFY formChanged)
  Q_PROPERTY(bool hasTestResult READ hasTestResult NOTIFY formChanged)
  Q_PROPERTY(bool testSucceeded READ testSucceeded NOTIFY formChanged)
  Q_PROPERTY(QString testSummary READ testSummary NOTIFY formChanged)
  Q_PROPERTY(bool canTest READ canTest NOTIFY formChanged)
  Q_PROPERTY(bool canAdd READ canAdd NOTIFY formChanged)
  Q_PROPERTY(bool showsAPIKey READ showsAPIKey NOTIFY formChanged)
  Q_PROPERTY(bool showsMapping READ showsMapping NOTIFY formChanged)
  Q_PROPERTY(QString urlPlaceholder READ urlPlaceholder NOTIFY formChanged)
  // The kinds a user may create, in the picker's order (fixed English texts).
  Q_PROPERTY(QStringList kindLabels READ kindLabels CONSTANT)
  Q_PROPERTY(QStringList categoryLabels READ categoryLabels NOTIFY textsChanged)

 public:
  enum class Kind { Torznab, JsonAPI, RssFeed, HtmlMagnetScraper };
  Q_ENUM(Kind)

  explicit AddSearchProviderSheetModel(QObject* parent = nullptr);
  ~AddSearchProviderSheetModel() override;

  TorrentViewModel* viewModel() const { return root_; }
  // Taken once, as the view is made; a later write is refused.
  void setViewModel(TorrentViewModel* root);

  // One search of "ubuntu" through the provider as it stands; the result shows in the form.
  Q_INVOKABLE void runLiveTest();
  // Hands the provider and the key to the search engine, then asks to close (dismissRequested).
  Q_INVOKABLE void add();

  QString name() const;
  void setName(const QString& value);
  Kind kind() const;
  void setKind(Kind value);
  QString endpointTemplate() const;
  void setEndpointTemplate(const QString& value);
  QString apiKey() const;
  void setAPIKey(const QString& value);
  int defaultCategory() const { return static_cast<int>(form_->defaultCategory); }
  void setDefaultCategory(int index);
  QString itemsPath() const;
  void setItemsPath(const QString& value);
  QString titleKey() const;
  void setTitleKey(const QString& value);
  QString downloadURLKey() const;
  void setDownloadURLKey(const QString& value);
  QString infoHashKey() const;
  void setInfoHashKey(const QString& value);
  QString sizeBytesKey() const;
  void setSizeBytesKey(const QString& value);
  QString seedersKey() const;
  void setSeedersKey(const QString& value);
  QString leechersKey() const;
  void setLeechersKey(const QString& value);
  bool isTesting() const { return form_->isTesting; }
  bool hasTestResult() const { return form_->testResult.has_value(); }
  bool testSucceeded() const { return form_->testResult && form_->testResult->success; }
  QString testSummary() const;
  bool canTest() const { return form_->canTest(); }
  bool canAdd() const { return form_->canAdd(); }
  bool showsAPIKey() const;
  bool showsMapping() const { return form_->kind == SearchProviderKind::jsonAPI; }
  QString urlPlaceholder() const;
  QStringList kindLabels() const;
  QStringList categoryLabels() const;

  [[nodiscard]] const AddSearchProviderFormState& form() const { return *form_; }

 signals:
  void viewModelChanged();
  void formChanged();
  void textsChanged();
  void dismissRequested();

 private:
  void setText(std::string AddSearchProviderFormState::*field, const QString& value);

  QPointer<TorrentViewModel> root_;
  std::unique_ptr<AddSearchProviderFormState> form_;
};

}  // namespace zarn
