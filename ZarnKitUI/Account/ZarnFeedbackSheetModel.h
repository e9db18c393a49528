#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

#include "ZarnKit/Account/ZarnFeedbackSheetState.h"
#include "ZarnKit/Runtime/TaskHandle.h"
#include "ZarnKitUI/Models/KeyedListModel.h"

namespace zarn {

// A kind of feedback, keyed by its raw value (value is the same).
struct ZarnFeedbackKindRow {
  enum Role { Value = KeyedListModel::FirstRowRole, KindTitle, KindSymbol };
  std::string id;
  QString value;
  QString kindTitle;
  QString kindSymbol;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const ZarnFeedbackKindRow&, const ZarnFeedbackKindRow&) = default;
};

// An attachment, keyed by its id; source is a data URL of an image, else empty.
struct ZarnFeedbackShotRow {
  enum Role { ShotID = KeyedListModel::FirstRowRole, Filename, MimeType, FormattedSize, Source };
  std::string id;
  QString shotID;
  QString filename;
  QString mimeType;
  QString formattedSize;
  QString source;

  static QHash<int, QByteArray> roleNames();
  [[nodiscard]] QVariant data(int role) const;
  friend bool operator==(const ZarnFeedbackShotRow&, const ZarnFeedbackShotRow&) = default;
};

// The feedback composer's state for its view: the sheet's inputs, the published fields
// of the state and its actions. Every field change emits `stateChanged`.
class ZarnFeedbackSheetModel : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnFeedbackSheetState)
  Q_PROPERTY(QString appName READ appName WRITE setAppName NOTIFY inputsChanged)
  Q_PROPERTY(QString shortVersion READ shortVersion WRITE setShortVersion NOTIFY inputsChanged)
  Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY inputsChanged)
  // Empty: the service's own base.
  Q_PROPERTY(QString baseURL READ baseURL WRITE setBaseURL NOTIFY inputsChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY inputsChanged)
  // In the kinds' order.
  Q_PROPERTY(zarn::KeyedListModel* kinds READ kinds CONSTANT)

  Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY stateChanged)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY stateChanged)
  Q_PROPERTY(QString senderName READ senderName WRITE setSenderName NOTIFY stateChanged)
  Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY stateChanged)
  Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY stateChanged)
  Q_PROPERTY(zarn::KeyedListModel* screenshots READ screenshots CONSTANT)
  Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY stateChanged)
  // Empty strings stand for none.
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
  Q_PROPERTY(QString statusHint READ statusHint NOTIFY stateChanged)
  Q_PROPERTY(bool hasReceipt READ hasReceipt NOTIFY stateChanged)
  Q_PROPERTY(QString receiptReference READ receiptReference NOTIFY stateChanged)
  Q_PROPERTY(QString receiptMessage READ receiptMessage NOTIFY stateChanged)
  Q_PROPERTY(double receiptAttachments READ receiptAttachments NOTIFY stateChanged)

 public:
  explicit ZarnFeedbackSheetModel(QObject* parent = nullptr);

  QString appName() const { return QString::fromStdString(inputs_.appName); }
  void setAppName(const QString& name);
  QString shortVersion() const { return QString::fromStdString(inputs_.version.shortVersion); }
  void setShortVersion(const QString& version);
  QString language() const { return QString::fromUtf8(inputs_.language.code().data(), qsizetype(inputs_.language.code().size())); }
  void setLanguage(const QString& code);
  QString baseURL() const { return QString::fromStdString(inputs_.baseURL.value_or("")); }
  void setBaseURL(const QString& base);
  bool rightToLeft() const { return inputs_.language.isRTL(); }
  KeyedRows<ZarnFeedbackKindRow>* kinds() const { return kinds_; }

  QString kind() const;
  void setKind(const QString& raw);
  QString email() const { return QString::fromStdString(state_.email); }
  void setEmail(const QString& text);
  QString senderName() const { return QString::fromStdString(state_.senderName); }
  void setSenderName(const QString& text);
  QString subject() const { return QString::fromStdString(state_.subject); }
  void setSubject(const QString& text);
  QString message() const { return QString::fromStdString(state_.message); }
  void setMessage(const QString& text);
  KeyedRows<ZarnFeedbackShotRow>* screenshots() const { return screenshots_; }
  bool isSubmitting() const { return state_.isSubmitting; }
  QString errorMessage() const { return QString::fromStdString(state_.errorMessage.value_or("")); }
  QString statusHint() const { return QString::fromStdString(state_.statusHint.value_or("")); }
  bool hasReceipt() const { return state_.receipt.has_value(); }
  QString receiptReference() const;
  QString receiptMessage() const;
  double receiptAttachments() const;

  const ZarnFeedbackSheetState& state() const { return state_; }

  Q_INVOKABLE void pasteFromClipboard();
  // The open panel (with a widgets application); the files it returns go to addPickedFiles.
  Q_INVOKABLE void pickScreenshotsFromDisk();
  // Local paths or file URLs, in the panel's order.
  Q_INVOKABLE void addPickedFiles(const QStringList& files);
  Q_INVOKABLE void removeScreenshot(const QString& id);
  Q_INVOKABLE void submitFeedback();
  // The feedback page for the kind chosen now; only http(s) pages open.
  Q_INVOKABLE void openInBrowser();
  Q_INVOKABLE void resetForAnotherNote();

 signals:
  void inputsChanged();
  void stateChanged();

 private:
  template <typename F>
  void edit(F&& change);
  void publishKinds();
  void publishScreenshots();

  ZarnFeedbackSheetInputs inputs_;
  ZarnFeedbackSheetState state_;
  KeyedRows<ZarnFeedbackKindRow>* kinds_;
  KeyedRows<ZarnFeedbackShotRow>* screenshots_;
  QHash<QString, bool> decodes_;
  TaskHandle send_;
};

}  // namespace zarn
