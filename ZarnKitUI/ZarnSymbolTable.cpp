/*
 * Resolves a symbol name to the path of an SVG, by way of one constant table whose value is either
 * the marker "kit" or the name of a theme icon. A marked name turns straight into a Qt resource
 * path, while an icon name is searched for on disk, folder by folder, and the outcome is
 * remembered for the life of the process. A name the table lacks draws the fallback icon, which
 * takes the same disk search. The results are plain paths, with an empty string for an icon found
 * nowhere, so callers must be ready for that.
 */
#include "ZarnKitUI/ZarnSymbolTable.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcessEnvironment>

namespace zarn::ZarnSymbolTable {
namespace {

// "kit" draws the kit's own SVG of the same name; anything else is a theme icon.
const QHash<QString, QString>& table() {
  // Built on the first call and then shared by reference, so the iterators that file() compares
  // come from the same hash. A new entry needs either a theme icon name without folder or
  // extension, or "kit" together with an SVG in the resources named exactly like the key.
  static const QHash<QString, QString> entries = {
      {"antenna.radiowaves.left.and.right", "network-wireless-symbolic"},
      {"app.badge.fill", "application-x-executable-symbolic"},
      {"arcade.stick.console.fill", "input-gaming-symbolic"},
      {"archivebox.fill", "system-file-manager-symbolic"},
      {"arrow.clockwise", "kit"},
      {"arrow.down", "go-down-symbolic"},
      {"arrow.down.circle.fill", "kit"},
      {"arrow.down.doc.fill", "document-save-symbolic"},
      {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
      {"arrow.up", "go-up-symbolic"},
      {"arrow.up.arrow.down.circle.fill", "kit"},
      {"arrow.up.circle.fill", "kit"},
      {"arrow.up.right.square", "send-to-symbolic"},
      {"atom", "applications-science-symbolic"},
      {"bell.badge.fill", "preferences-system-notifications-symbolic"},
      {"bolt.badge.plus", "system-run-symbolic"},
      {"bolt.circle.fill", "kit"},
      {"bolt.fill", "kit"},
      {"bolt.horizontal.circle", "network-wired-symbolic"},
      {"bolt.shield.fill", "channel-secure-symbolic"},
      {"books.vertical.fill", "accessories-dictionary-symbolic"},
      {"bubble.left.and.bubble.right.fill", "kit"},
      {"bubble.left.and.exclamationmark.bubble.right", "kit"},
      {"chart.bar.xaxis", "kit"},
      {"checkmark", "kit"},
      {"checkmark.circle.badge.xmark", "edit-clear-all-symbolic"},
      {"checkmark.circle.fill", "kit"},
      {"checkmark.seal.fill", "kit"},
      {"checkmark.shield", "channel-secure-symbolic"},
      {"checkmark.shield.fill", "channel-secure-symbolic"},
      {"chevron.down", "pan-down-symbolic"},
      {"chevron.left", "kit"},
      {"chevron.left.forwardslash.chevron.right", "applications-engineering-symbolic"},
      {"chevron.right", "kit"},
      {"chevron.up", "pan-up-symbolic"},
      {"circle", "kit"},
      {"circle.dashed", "content-loading-symbolic"},
      {"clock.arrow.circlepath", "kit"},
      {"cpu", "application-x-firmware-symbolic"},
      {"cup.and.saucer.fill", "emoji-food-symbolic"},
      {"curlybraces.square.fill", "text-x-generic-symbolic"},
      {"desktopcomputer", "computer-symbolic"},
      {"doc.badge.plus", "document-new-symbolic"},
      {"doc.on.clipboard", "kit"},
      {"doc.on.clipboard.fill", "edit-paste-symbolic"},
      {"doc.on.doc", "kit"},
      {"doc.on.doc.fill", "edit-copy-symbolic"},
      {"doc.text.fill", "x-office-document-symbolic"},
      {"doc.text.magnifyingglass", "kit"},
      {"dot.radiowaves.left.and.right", "network-wireless-hotspot-symbolic"},
      {"dot.radiowaves.up.forward", "application-rss+xml-symbolic"},
      {"ellipsis", "view-more-horizontal-symbolic"},
      {"exclamationmark", "dialog-warning-symbolic"},
      {"exclamationmark.octagon.fill", "kit"},
      {"exclamationmark.shield.fill", "channel-insecure-symbolic"},
      {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
      {"externaldrive.badge.timemachine", "kit"},
      {"eye.slash.circle.fill", "view-conceal-symbolic"},
      {"film.fill", "video-x-generic-symbolic"},
      {"film.stack.fill", "folder-videos-symbolic"},
      {"folder", "kit"},
      {"folder.badge.arrow.right", "folder-visiting-symbolic"},
      {"folder.badge.gearshape", "folder-templates-symbolic"},
      {"folder.badge.plus", "folder-new-symbolic"},
      {"folder.fill", "folder-symbolic"},
      {"gamecontroller.fill", "input-gaming-symbolic"},
      {"gauge.with.dots.needle.33percent", "kit"},
      {"gearshape.fill", "emblem-system-symbolic"},
      {"globe", "kit"},
      {"globe.desk.fill", "web-browser-symbolic"},
      {"hammer.fill", "applications-engineering-symbolic"},
      {"hand.raised.fill", "action-unavailable-symbolic"},
      {"hare.fill", "kit"},
      {"headphones", "audio-headphones-symbolic"},
      {"info.circle", "dialog-information-symbolic"},
      {"internaldrive.fill", "drive-harddisk-symbolic"},
      {"key.fill", "dialog-password-symbolic"},
      {"ladybug.fill", "kit"},
      {"laptopcomputer", "computer-symbolic"},
      {"lightbulb.fill", "kit"},
      {"link", "insert-link-symbolic"},
      {"link.badge.plus", "insert-link-symbolic"},
      {"link.circle.fill", "insert-link-symbolic"},
      {"lock.fill", "changes-prevent-symbolic"},
      {"lock.shield.fill", "channel-secure-symbolic"},
      {"macwindow", "kit"},
      {"magnifyingglass", "edit-find-symbolic"},
      {"magnifyingglass.circle.fill", "system-search-symbolic"},
      {"memorychip", "kit"},
      {"movieclapper.fill", "applications-multimedia-symbolic"},
      {"music.note", "audio-x-generic-symbolic"},
      {"music.note.list", "folder-music-symbolic"},
      {"network", "network-workgroup-symbolic"},
      {"network.badge.shield.half.filled", "network-vpn-symbolic"},
      {"opticaldisc.fill", "media-optical-symbolic"},
      {"pause.circle.fill", "kit"},
      {"pause.fill", "kit"},
      {"person.2.fill", "system-users-symbolic"},
      {"photo.on.rectangle.angled", "kit"},
      {"play.fill", "kit"},
      {"play.rectangle.fill", "media-playlist-consecutive-symbolic"},
      {"play.tv.fill", "tv-symbolic"},
      {"plus", "list-add-symbolic"},
      {"plus.app.fill", "list-add-symbolic"},
      {"plus.circle", "kit"},
      {"plus.circle.fill", "list-add-symbolic"},
      {"point.3.connected.trianglepath.dotted", "network-workgroup-symbolic"},
      {"power", "kit"},
      {"puzzlepiece.extension.fill", "application-x-addon-symbolic"},
      {"qrcode", "kit"},
      {"rays", "display-brightness-symbolic"},
      {"rectangle.inset.topright.filled", "kit"},
      {"safari", "kit"},
      {"scope", "kit"},
      {"server.rack", "network-server-symbolic"},
      {"shippingbox.and.arrow.backward.fill", "package-x-generic-symbolic"},
      {"shippingbox.fill", "package-x-generic-symbolic"},
      {"sidebar.right", "sidebar-show-right-symbolic"},
      {"slider.horizontal.3", "preferences-other-symbolic"},
      {"sparkle.magnifyingglass", "system-search-symbolic"},
      {"sparkles", "starred-symbolic"},
      {"sparkles.rectangle.stack.fill", "view-grid-symbolic"},
      {"speedometer", "power-profile-performance-symbolic"},
      {"square.and.arrow.up", "document-send-symbolic"},
      {"square.grid.2x2.fill", "kit"},
      {"square.stack.3d.down.right", "drive-multidisk-symbolic"},
      {"stop.fill", "media-playback-stop-symbolic"},
      {"sun.max.fill", "kit"},
      {"tag.fill", "kit"},
      {"terminal.fill", "utilities-terminal-symbolic"},
      {"thermometer.medium", "kit"},
      {"tortoise.fill", "kit"},
      {"trash", "kit"},
      {"tray", "kit"},
      {"tray.and.arrow.down.fill", "folder-download-symbolic"},
      {"tray.full.fill", "view-list-symbolic"},
      {"video.fill", "camera-video-symbolic"},
      {"vm.swapusage", "drive-harddisk-system-symbolic"},
      {"xmark", "kit"},
      {"xmark.circle", "window-close-symbolic"},
      {"xmark.circle.fill", "kit"},
      {"xmark.octagon.fill", "kit"},
  };
  return entries;
}

// This is a theme icon name, not a key of the table, so it has to go to themeFile() directly and
// not through file().
const QString fallbackIcon = QStringLiteral("image-missing-symbolic");

// Nothing checks that the resource exists, so a "kit" entry without its SVG still gives a path.
// Dots in the name stay as they are: "doc.on.doc" ends in "symbols/doc.on.doc.svg".
QString kitFile(const QString& name) {
  return QStringLiteral(":/qt-project.org/imports/ZarnKitUI/symbols/%1.svg").arg(name);
}

QString themeFile(const QString& icon) {
  // Shared by all calls and not locked, so lookups must not run on several threads at once.
  static QHash<QString, QString> found;
  // A remembered empty path counts as a hit too: an icon that was missing once is not searched for
  // again, even if the theme is installed while the program runs.
  if (const auto it = found.constFind(icon); it != found.constEnd()) return *it;
  QString path;
  // The folders come in order of preference, and the first one that holds the icon wins.
  for (const auto& folder : themeFolders()) {
    QDir dir(folder);
    // The theme sorts its icons into subfolders whose names are not known here, so each is tried.
    // Sorting by name makes the choice repeatable when two of them hold the same icon. A folder
    // that does not exist lists nothing and is passed over.
    for (const auto& context : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
      const auto candidate = dir.filePath(context + "/" + icon + ".svg");
      if (QFile::exists(candidate)) {
        path = candidate;
        break;
      }
    }
    // The break above leaves only the loop over subfolders; without this one a later folder would
    // replace the path already found.
    if (!path.isEmpty()) break;
  }
  // Stored even when empty, which spares a full directory scan each time a missing icon is drawn.
  found.insert(icon, path);
  return path;
}

}  // namespace

QStringList names() {
  // QHash gives its keys in no fixed order, so they are sorted to make the list the same from run
  // to run.
  auto all = table().keys();
  all.sort();
  return all;
}

bool contains(const QString& name) { return table().contains(name); }

QStringList themeFolders() {
  QStringList folders;
  auto dataDirs = QProcessEnvironment::systemEnvironment().value("XDG_DATA_DIRS");
  // The XDG base directory specification gives these two folders as the default for a variable
  // that is unset or empty.
  if (dataDirs.isEmpty()) dataDirs = "/usr/local/share:/usr/share";
  // Empty parts are skipped because "/a::/b" would otherwise add "/icons/Adwaita/scalable" at the
  // root of the file system; here it gives just the folders under /a and /b.
  for (const auto& dir : dataDirs.split(':', Qt::SkipEmptyParts)) folders << dir + "/icons/Adwaita/scalable";
  // Keeps the system's theme reachable when XDG_DATA_DIRS leaves /usr/share out. It goes last, so
  // the folders the variable names keep their precedence, and the check avoids listing it twice.
  if (!folders.contains("/usr/share/icons/Adwaita/scalable")) folders << "/usr/share/icons/Adwaita/scalable";
  return folders;
}

QString fallbackFile() { return themeFile(fallbackIcon); }

QString file(const QString& name) {
  const auto it = table().constFind(name);
  // The fallback serves names the table lacks. A listed name whose icon is in no theme folder
  // takes the line below and returns themeFile()'s empty path.
  if (it == table().constEnd()) return fallbackFile();
  // The kit's file is named after the symbol, the theme's after the table's value: "trash" maps to
  // "kit" and becomes the resource trash.svg, while "arrow.up" is searched for as
  // go-up-symbolic.svg.
  return *it == QLatin1String("kit") ? kitFile(name) : themeFile(*it);
}

}  // namespace zarn::ZarnSymbolTable
