#include "ZarnKitUI/ZarnLanguageEnvironment.h"

namespace zarn {

ZarnLanguage zarnLanguageOf(const QString& code) {
  return ZarnLanguage::fromRawValue(code.toStdString()).value_or(ZarnLanguage::en);
}

QLocale zarnLocale(ZarnLanguage language) {
  // Qt reads the codes as BCP 47 tags: "pt-PT" is Portugal's, "zh-Hant" the traditional script's.
  return QLocale(QString::fromStdString(language.localeIdentifier()));
}

Qt::LayoutDirection zarnLayoutDirection(ZarnLanguage language) {
  return language.layoutDirection() == ZarnLayoutDirection::rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
}

QLocale ZarnLanguageEnvironment::locale(const QString& languageCode) const { return zarnLocale(zarnLanguageOf(languageCode)); }

bool ZarnLanguageEnvironment::mirrored(const QString& languageCode) const {
  return zarnLayoutDirection(zarnLanguageOf(languageCode)) == Qt::RightToLeft;
}

}  // namespace zarn
