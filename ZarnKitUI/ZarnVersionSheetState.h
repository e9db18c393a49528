/*
 * Holds one shown-or-hidden flag for QML, hidden at first, and signals only when a write really
 * changes it, so that a two-way binding settles instead of looping.
 */
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zarn {

// Whether the version badge button's sheet is shown.
class ZarnVersionSheetState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isPresented READ isPresented WRITE setPresented NOTIFY isPresentedChanged)

 public:
  using QObject::QObject;
  bool isPresented() const { return presented_; }
  void setPresented(bool presented) {
    if (presented_ == presented) return;
    presented_ = presented;
    emit isPresentedChanged();
  }

 signals:
  void isPresentedChanged();

 private:
  bool presented_ = false;
};

}  // namespace zarn
