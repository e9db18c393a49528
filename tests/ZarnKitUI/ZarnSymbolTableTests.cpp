#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "ZarnKitUI/ZarnSymbolTable.h"

namespace zarn {
namespace {

// The share of opaque pixels when the file is drawn at 32 × 32.
double coverage(const QString& file) {
  QSvgRenderer renderer(file);
  if (!renderer.isValid()) return 0;
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(0, 0, 32, 32));
  painter.end();
  int drawn = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) drawn += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  return drawn / 1024.0;
}

TEST(ZarnSymbolTable, EveryNameDrawsArtworkOfItsOwn) {
  const auto fallback = ZarnSymbolTable::fallbackFile();
  ASSERT_FALSE(fallback.isEmpty()) << "the icon theme is not installed";
  for (const auto& name : ZarnSymbolTable::names()) {
    SCOPED_TRACE(name.toStdString());
    const auto file = ZarnSymbolTable::file(name);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_NE(file, fallback);
    EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    EXPECT_GT(coverage(file), 0.01) << file.toStdString();
  }
}

TEST(ZarnSymbolTable, UnknownNamesDrawTheFallback) {
  for (const auto* name : {"no.such.symbol", "", "folder.fill.extra"}) {
    EXPECT_FALSE(ZarnSymbolTable::contains(name));
    EXPECT_EQ(ZarnSymbolTable::file(name), ZarnSymbolTable::fallbackFile());
  }
  EXPECT_GT(coverage(ZarnSymbolTable::fallbackFile()), 0.01);
}

TEST(ZarnSymbolTable, ThemeFoldersFollowXDGDataDirs) {
  qputenv("XDG_DATA_DIRS", "/opt/a:/opt/b");
  const auto folders = ZarnSymbolTable::themeFolders();
  qunsetenv("XDG_DATA_DIRS");
  EXPECT_EQ(folders, (QStringList{"/opt/a/icons/Adwaita/scalable", "/opt/b/icons/Adwaita/scalable",
                                  "/usr/share/icons/Adwaita/scalable"}));
}

}  // namespace
}  // namespace zarn
