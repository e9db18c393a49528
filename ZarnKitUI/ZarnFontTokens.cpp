/*
 * Asks Qt's font database for the platform's general and fixed-width fonts and hands their family
 * names to QML.
 */
#include "ZarnKitUI/ZarnFontTokens.h"

#include <QFontDatabase>

namespace zarn {

QString ZarnFontTokensObject::family() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(); }

QString ZarnFontTokensObject::monospacedFamily() {
  return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

}  // namespace zarn
