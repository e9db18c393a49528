#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <string>

namespace zarn {

// Published fields belong to the Qt thread: a write from anywhere else is a fault of the
// caller, stopped here before a view can read a half-written value.
inline void requireOwnThread(const QObject* owner, const char* field) {
  if (QThread::currentThread() != owner->thread()) qFatal("%s written off the Qt thread", field);
}

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace zarn
