/*
 * Declares the bridge that lets both C++ and QML use the kit's design colours as QColor. Two QML
 * singletons, one for the glass tokens and one for the product palettes, read from the kit on
 * request and store nothing. C++ code can call the two free functions directly, and the palette
 * singleton's methods build on the same functions.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "ZarnKit/Design/ZarnColor.h"
#include "ZarnKit/Design/ZarnProductPalette.h"

namespace zarn {

// Keeps the token's opacity as alpha; a caller that needs an opaque colour has to blend it over a
// ground itself.
QColor toQColor(const ZarnColor& colour);
// The palette named by `raw`; the program's own (deepEmerald) for an unknown name.
ZarnProductPalette paletteNamed(const QString& raw);

// The thirteen glass colours, for QML.
class ZarnGlassTokensObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnGlassTokens)
  QML_SINGLETON
  Q_PROPERTY(QColor surface1 READ surface1 CONSTANT)
  Q_PROPERTY(QColor surface2 READ surface2 CONSTANT)
  Q_PROPERTY(QColor surface3 READ surface3 CONSTANT)
  Q_PROPERTY(QColor borderSubtle READ borderSubtle CONSTANT)
  Q_PROPERTY(QColor borderStrong READ borderStrong CONSTANT)
  Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
  Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
  Q_PROPERTY(QColor textMuted READ textMuted CONSTANT)
  Q_PROPERTY(QColor success READ success CONSTANT)
  Q_PROPERTY(QColor warning READ warning CONSTANT)
  Q_PROPERTY(QColor danger READ danger CONSTANT)
  Q_PROPERTY(QColor accentViolet READ accentViolet CONSTANT)
  Q_PROPERTY(QColor accentCyan READ accentCyan CONSTANT)

 public:
  using QObject::QObject;
  // The properties over these getters are CONSTANT, so QML bindings get no change signal. A token
  // whose value changed while the program runs would leave views with the old colour.
  QColor surface1() const;
  QColor surface2() const;
  QColor surface3() const;
  QColor borderSubtle() const;
  QColor borderStrong() const;
  QColor textPrimary() const;
  QColor textSecondary() const;
  QColor textMuted() const;
  QColor success() const;
  QColor warning() const;
  QColor danger() const;
  QColor accentViolet() const;
  QColor accentCyan() const;
};

// The palettes by raw value ("deepEmerald"), and the hex colour initialiser.
class ZarnProductPaletteObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnProductPalette)
  QML_SINGLETON
  Q_PROPERTY(QStringList allCases READ allCases CONSTANT)

 public:
  using QObject::QObject;
  QStringList allCases() const;
  // Check a name here first where a silent fallback to deepEmerald would be wrong.
  Q_INVOKABLE bool isPalette(const QString& raw) const;
  // An unknown name gives deepEmerald's accent, not an invalid colour.
  Q_INVOKABLE QColor accentColor(const QString& palette) const;
  // topLeft, middle, bottomRight.
  Q_INVOKABLE QVariantList groundStops(const QString& palette) const;
  // Color(hex:opacity:): 0xRRGGBB, the top byte ignored.
  Q_INVOKABLE QColor color(quint32 hex, double opacity) const;
};

}  // namespace zarn
