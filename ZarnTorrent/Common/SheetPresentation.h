#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zarn {

// Whether a sheet shows: what its popup binds to and closes through. Each feature's sheet
// has its own, made with the features as a child of the root (TorrentViewModel::feature),
// so a request made before the window is kept.
class SheetPresentation : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the sheet's feature")
  Q_PROPERTY(bool presented READ presented WRITE setPresented NOTIFY presentedChanged)

 public:
  using QObject::QObject;

  [[nodiscard]] bool presented() const { return presented_; }
  void setPresented(bool presented);

 signals:
  void presentedChanged();

 private:
  bool presented_ = false;
};

}  // namespace zarn
