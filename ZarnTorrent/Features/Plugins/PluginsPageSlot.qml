import ZarnTorrent.Common

// The Plug-ins page as the workspace holds it: made while shown and dropped when hidden,
// so its page state starts afresh each time.
PageSlot {
    page: Qt.resolvedUrl("TorrentPluginsView.qml")
    kept: false
}
