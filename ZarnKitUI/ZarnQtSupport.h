/*
 * Copies UTF-8 text into a QString by its length, so the view needs no terminating zero.
 */
#pragma once

#include <QString>

#include <string_view>

namespace zarn {

inline QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace zarn
