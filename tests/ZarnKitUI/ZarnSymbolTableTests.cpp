/*
 * Checks that symbol names resolve to SVG files that really draw something, and that the table is
 * complete. Files are rendered off screen to measure how much they paint. Completeness is tested
 * from two sides: the artwork in the kit's resources, and the names found by scanning the QML
 * sources as text. The tests depend on an installed icon theme and on the source tree being
 * readable at run time.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include "ZarnKitUI/ZarnSymbolTable.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// The share of opaque pixels when the file is drawn at 32 × 32.
double coverage(const QString& file) {
  QSvgRenderer renderer(file);
  // An unreadable file counts as blank, so it fails the coverage checks instead of needing a check
  // of its own.
  if (!renderer.isValid()) return 0;
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(0, 0, 32, 32));
  // Drawing must be finished before the pixels are read.
  painter.end();
  int drawn = 0;
  // Any alpha above zero counts, so faint antialiased edges are included.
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
    // At 1024 pixels this asks for at least 11 painted ones: 10 / 1024 is about 0.0098, 11 / 1024
    // about 0.0107.
    EXPECT_GT(coverage(file), 0.01) << file.toStdString();
  }
}

// A name the table lacks draws the fallback, so every artwork the kit ships and every
// name the kit's and the program's views give a symbol must be in the table.
TEST(ZarnSymbolTable, HoldsEveryKitArtworkAndEveryNameTheViewsUse) {
  const QDir kit(QStringLiteral(":/qt-project.org/imports/ZarnKitUI/symbols"));
  const auto artwork = kit.entryList({QStringLiteral("*.svg")}, QDir::Files);
  ASSERT_FALSE(artwork.isEmpty());
  for (const auto& file : artwork) {
    // Drops ".svg" only, since names contain dots themselves: "folder.fill.svg" becomes
    // "folder.fill".
    const auto name = file.chopped(4);
    EXPECT_TRUE(ZarnSymbolTable::contains(name)) << "artwork without a table entry: " << name.toStdString();
  }

  // `symbol: "…"`, `name: "…"` and either branch of `cond ? "…" : "…"` on such a line.
  const QRegularExpression symbolLine(QStringLiteral(R"re(\b(symbol|name)\s*:[^"\n]*"[a-z0-9]+(\.[a-z0-9]+)*")re"));
  // Applied repeatedly to a line that matched above, so `symbol: on ? "pause.fill" : "play.fill"`
  // yields both names. Literals with capitals, spaces or other signs are not picked up.
  const QRegularExpression literal(QStringLiteral(R"re("([a-z0-9]+(?:\.[a-z0-9]+)*)")re"));
  for (const auto* folder : {"/ZarnKitUI", "/ZarnTorrent"}) {
    // Counted per folder, so names found in one cannot hide an empty scan of the other.
    int named = 0;
    QDirIterator views(QString::fromStdString(::zarn::test::sourceDir()) + QLatin1String(folder), {QStringLiteral("*.qml")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (views.hasNext()) {
      const auto path = views.next();
      QFile source(path);
      ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << path.toStdString();
      for (const auto& line : QString::fromUtf8(source.readAll()).split(u'\n')) {
        // The scan goes line by line, so a literal on a different line from its `symbol:` or
        // `name:` is not seen.
        if (!symbolLine.match(line).hasMatch()) continue;
        for (auto it = literal.globalMatch(line); it.hasNext();) {
          const auto name = it.next().captured(1);
          // Plain words on a `name:` line are object names, not symbols.
          if (!name.contains(u'.') && !ZarnSymbolTable::contains(name) && !line.contains(QLatin1String("symbol")))
            continue;
          ++named;
          EXPECT_TRUE(ZarnSymbolTable::contains(name))
              << QDir(QString::fromStdString(::zarn::test::sourceDir())).relativeFilePath(path).toStdString() << ": "
              << name.toStdString();
        }
      }
    }
    // Without this, a wrong path or a pattern that matches nothing would let the test pass without
    // checking a name.
    EXPECT_GT(named, 0) << "no symbol names found in the views under " << folder;
  }
}

TEST(ZarnSymbolTable, UnknownNamesDrawTheFallback) {
  // The empty name is treated like any other unknown one: it gets the fallback file, not an empty
  // path.
  for (const auto* name : {"no.such.symbol", "", "folder.fill.extra"}) {
    EXPECT_FALSE(ZarnSymbolTable::contains(name));
    EXPECT_EQ(ZarnSymbolTable::file(name), ZarnSymbolTable::fallbackFile());
  }
  EXPECT_GT(coverage(ZarnSymbolTable::fallbackFile()), 0.01);
}

TEST(ZarnSymbolTable, ThemeFoldersFollowXDGDataDirs) {
  // The variable must be in place before the call, and it is removed straight after so the made-up
  // folders do not reach later tests.
  qputenv("XDG_DATA_DIRS", "/opt/a:/opt/b");
  const auto folders = ZarnSymbolTable::themeFolders();
  qunsetenv("XDG_DATA_DIRS");
  // The listed folders keep their order, and /usr/share comes last although the variable does not
  // name it.
  EXPECT_EQ(folders, (QStringList{"/opt/a/icons/Adwaita/scalable", "/opt/b/icons/Adwaita/scalable",
                                  "/usr/share/icons/Adwaita/scalable"}));
}

}  // namespace
}  // namespace zarn
