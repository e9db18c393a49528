/*
 * Starts the program and pulls in its two statically linked QML plugins.
 */
#include <QtQml/QQmlExtensionPlugin>

#include "ZarnTorrent/App/ZarnTorrentApp.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)
Q_IMPORT_QML_PLUGIN(ZarnTorrentPlugin)

int main(int argc, char** argv) { return zarn::ZarnTorrentApp::run(argc, argv); }
