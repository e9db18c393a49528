#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QtQml/qqmlregistration.h>

namespace zarn {

// The one palette every Qt Quick control of the suite's programs draws from (combo boxes,
// check boxes, text fields, menus and their popups, the open and folder panels), built from
// the glass tokens over the dark ground of the dialogs and menus.
QPalette zarnControlPalette();

// Gives a window (or an item) that palette: its controls, and the popups and panels shown
// in it, inherit it. Set once on each window, before it is shown.
void applyZarnControlPalette(QObject* windowOrItem);

// The palette's colours for the suite's own fields, which draw themselves: the well a text
// sits in (a field's fill, opaque, so its text and placeholder read on any ground) and the
// placeholder's colour.
class ZarnControlColorsObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ZarnControlColors)
  QML_SINGLETON
  Q_PROPERTY(QColor fieldFill READ fieldFill CONSTANT)
  Q_PROPERTY(QColor placeholder READ placeholder CONSTANT)

 public:
  using QObject::QObject;
  QColor fieldFill() const { return zarnControlPalette().color(QPalette::Active, QPalette::Base); }
  QColor placeholder() const { return zarnControlPalette().color(QPalette::Active, QPalette::PlaceholderText); }
};

}  // namespace zarn
