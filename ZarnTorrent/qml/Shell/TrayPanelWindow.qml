import QtQuick
import QtQuick.Window
import ZarnTorrent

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

    MenuBarTorrentView {
        id: view
        width: parent.width
        shell: window.shell
    }
}
