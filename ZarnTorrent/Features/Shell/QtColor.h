/*
 * Passes a ZarnColor's components to Qt as fractions, opacity as alpha.
 */
#pragma once

#include <QColor>

#include "ZarnKit/Design/ZarnColor.h"

namespace zarn {

inline QColor toQColor(const ZarnColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.opacity); }

}  // namespace zarn
