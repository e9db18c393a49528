import ZarnTorrent.Common

// The Settings page as the workspace holds it: made when first shown, then kept, so a
// window that never opens it never pays for it.
PageSlot {
    page: Qt.resolvedUrl("SettingsPage.qml")
    hasAccent: true
}
