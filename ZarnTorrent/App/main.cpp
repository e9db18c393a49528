#include <malloc.h>

#include <QtQml/QQmlExtensionPlugin>

#include "ZarnTorrent/App/ZarnTorrentApp.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

int main(int argc, char** argv) {
  // One allocator arena for every thread, set before any thread starts: glibc's arena per
  // busy thread kept 6 MiB more resident with 1,000 torrents shown, and downloads cost no
  // measurable time or CPU more with one (the README's memory figures).
  ::mallopt(M_ARENA_MAX, 1);
  return zarn::ZarnTorrentApp::run(argc, argv);
}
