import ZarnTorrent.Common

// The RSS page as the workspace holds it: made when first shown, then kept, so a window
// that never opens it never pays for it.
PageSlot {
    page: Qt.resolvedUrl("RSSPage.qml")
    hasAccent: true
}
