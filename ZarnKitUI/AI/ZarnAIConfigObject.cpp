/*
 * Holds one AI configuration by value and offers it to QML as properties, converting between Qt
 * strings and the kit's std::string. Each setter stores its value and emits configChanged without
 * comparing old and new, so listeners run even when nothing differs.
 */
#include "ZarnKitUI/AI/ZarnAIConfigObject.h"

#include "ZarnKitUI/ZarnQtSupport.h"

namespace zarn {

ZarnAIConfigObject::ZarnAIConfigObject(QObject* parent)
    : QObject(parent), config_(ZarnAIConfig::make(ZarnAIProvider::halvornCredits)) {}

void ZarnAIConfigObject::setConfig(ZarnAIConfig config) {
  config_ = std::move(config);
  emit configChanged();
}

void ZarnAIConfigObject::setProvider(Provider provider) {
  // Only the provider changes: endpoint and model keep their values, while defaultEndpoint and
  // defaultModel follow the new provider at once.
  config_.provider = ZarnAIProvider(ZarnAIProvider::Case(int(provider)));
  emit configChanged();
}

QString ZarnAIConfigObject::endpointURL() const { return toQString(config_.endpointURL); }

void ZarnAIConfigObject::setEndpointURL(const QString& text) {
  // As typed: no trimming, empty allowed.
  config_.endpointURL = text.toStdString();
  emit configChanged();
}

QString ZarnAIConfigObject::model() const { return toQString(config_.model); }

void ZarnAIConfigObject::setModel(const QString& text) {
  config_.model = text.toStdString();
  emit configChanged();
}

QString ZarnAIConfigObject::defaultEndpoint() const { return toQString(config_.provider.defaultEndpoint()); }
QString ZarnAIConfigObject::defaultModel() const { return toQString(std::string(config_.provider.defaultModel())); }

}  // namespace zarn
