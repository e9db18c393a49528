#pragma once

#include <QImage>
#include <QString>

namespace zarn {

// Drawn items that look alike (a list's row cards, its badges and symbols) hold one image
// between them: given a freshly drawn image, returns an equal one already held elsewhere
// (same pixels, size, format and pixel ratio) and keeps the given one for the next
// otherwise. An image that only this keeps any more is let go at the next call.
// Safe from every thread that renders a window.
QImage shareAlikeImage(QImage image);

// The image drawn last for `key` (everything a drawing depends on, size included), or a
// null one. The most recently used are kept up to 2 MiB besides those shown.
QImage keyedImage(const QString& key);
void keepKeyedImage(const QString& key, const QImage& image);

}  // namespace zarn
