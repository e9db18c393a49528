#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ZarnKit/AI/ZarnAIProvider.h"

namespace zarn {

// The host's AI configuration lent to the settings card: the card reads it, writes the
// endpoint and the model one field at a time, and replaces all three when a model or a
// provider is chosen (one `configChanged` per write).
class ZarnAIConfigObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnAIConfiguration)
  Q_PROPERTY(Provider provider READ provider WRITE setProvider NOTIFY configChanged)
  Q_PROPERTY(QString endpointURL READ endpointURL WRITE setEndpointURL NOTIFY configChanged)
  Q_PROPERTY(QString model READ model WRITE setModel NOTIFY configChanged)
  // The configured provider's defaults: the fields' placeholders.
  Q_PROPERTY(QString defaultEndpoint READ defaultEndpoint NOTIFY configChanged)
  Q_PROPERTY(QString defaultModel READ defaultModel NOTIFY configChanged)

 public:
  // In the order of the kit's providers.
  enum class Provider { OllamaLocal, OpenAI, HalvornCredits };
  Q_ENUM(Provider)

  explicit ZarnAIConfigObject(QObject* parent = nullptr);

  const ZarnAIConfig& config() const { return config_; }
  void setConfig(ZarnAIConfig config);

  Provider provider() const { return Provider(int(config_.provider.value())); }
  void setProvider(Provider provider);
  QString endpointURL() const;
  void setEndpointURL(const QString& text);
  QString model() const;
  void setModel(const QString& text);
  QString defaultEndpoint() const;
  QString defaultModel() const;

 signals:
  void configChanged();

 private:
  ZarnAIConfig config_;
};

}  // namespace zarn
