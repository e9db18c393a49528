import QtQuick
import QtQuick.Window
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Shell

// The panel the tray icon opens; it hides when it loses focus.
Window {
    id: window
    required property TorrentShellController shell
    objectName: "trayPanel"
    title: "ZarnTorrent"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 330
    height: view.implicitHeight
    color: "transparent"
    visible: false
    onActiveChanged: if (!active) hide()
    // The chosen language's writing direction; a plain window has no locale of its own.
    LayoutMirroring.enabled: ZarnLanguageEnvironment.mirrored(window.shell.languageCode)
    LayoutMirroring.childrenInherit: true

    MenuBarTorrentView {
        id: view
        width: parent.width
        shell: window.shell
    }
}
