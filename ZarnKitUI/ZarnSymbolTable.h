#pragma once

#include <QString>
#include <QStringList>

namespace zarn {

// The one table from the symbol names the programs use to artwork: an icon of the
// Adwaita theme (symbolic, recoloured when drawn) or, where none fits, the kit's own SVG.
namespace ZarnSymbolTable {

// Every name of the table.
QStringList names();
bool contains(const QString& name);
// The file that draws `name`: the kit's resource or the theme's file; the fallback's
// file for a name the table lacks; empty when even that is missing.
QString file(const QString& name);
// The artwork an unknown name draws.
QString fallbackFile();
// The theme's folders searched, in order ($XDG_DATA_DIRS/icons/Adwaita/scalable, then /usr/share).
QStringList themeFolders();

}  // namespace ZarnSymbolTable
}  // namespace zarn
