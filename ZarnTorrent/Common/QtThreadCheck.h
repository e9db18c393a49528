#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

namespace zarn {

// Published fields belong to the Qt thread: a write from anywhere else is a fault of the
// caller, stopped here before a view can read a half-written value.
inline void requireOwnThread(const QObject* owner, const char* field) {
  if (QThread::currentThread() != owner->thread()) qFatal("%s written off the Qt thread", field);
}

// A view's model is given once, as the view is made: the first one is kept and a later or
// null write is refused, so no connection is ever made to a second model. Returns whether
// `value` was taken.
template <class T>
bool setOnce(const QObject* owner, QPointer<T>& slot, T* value, const char* field) {
  requireOwnThread(owner, field);
  if (slot || !value) {
    if (slot != value) qWarning("%s is set once; the later value is ignored", field);
    return false;
  }
  slot = value;
  return true;
}

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// A page's fixed texts as its value type: each (name, text) pair fills the string property
// of that name. A name without one is a fault of the type, caught by the tests.
template <class Texts>
Texts textsFrom(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Texts texts;
  const auto& meta = Texts::staticMetaObject;
  for (const auto& [name, text] : pairs) {
    const int index = meta.indexOfProperty(name.c_str());
    if (index < 0 || !meta.property(index).writeOnGadget(&texts, qs(text)))
      qWarning("%s has no text named %s", meta.className(), name.c_str());
  }
  return texts;
}

}  // namespace zarn
