#include <malloc.h>

#include <QtQml/QQmlExtensionPlugin>

#include "ZarnTorrent/App/ZarnTorrentApp.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

int main(int argc, char** argv) {
  // One heap for every thread, set before any starts: the engine's threads each kept an
  // arena of their own, whose pages freed by the restore no other thread could reuse (about
  // 6 MiB resident at 1,000 torrents). Small blocks still come from each thread's cache.
  mallopt(M_ARENA_MAX, 1);
  return zarn::ZarnTorrentApp::run(argc, argv);
}
