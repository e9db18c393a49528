import ZarnTorrent.Common

// The Discover page as the workspace holds it: made while shown and dropped when hidden.
PageSlot {
    page: Qt.resolvedUrl("TorrentDiscoverView.qml")
    kept: false
}
