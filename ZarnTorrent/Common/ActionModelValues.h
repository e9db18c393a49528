#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <type_traits>

// Small conversions the action models share when they publish to QML.
namespace zarn::ActionModelValues {

inline QString text(const std::string& value) { return QString::fromStdString(value); }

// An absent value as an undefined QVariant.
template <typename T>
QVariant optional(const std::optional<T>& value) {
  if (!value) return {};
  if constexpr (std::is_same_v<T, std::string>) return QString::fromStdString(*value);
  else return QVariant::fromValue(*value);
}

// Clears the clipboard and puts `value` on it as plain text (only with a GUI application).
inline void putOnClipboard(const std::string& value) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  auto* board = QGuiApplication::clipboard();
  board->clear();
  board->setText(QString::fromStdString(value));
}

}  // namespace zarn::ActionModelValues
