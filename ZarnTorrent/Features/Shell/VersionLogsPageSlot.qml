import ZarnTorrent.Common

// The Version & Logs page as the workspace holds it: made when first shown, then kept, so
// a window that never opens it never reads the log.
PageSlot {
    id: slot
    required property string shortVersion
    required property string buildNumber
    page: Qt.resolvedUrl("VersionLogsPage.qml")
    properties: ({ shortVersion: slot.shortVersion, buildNumber: slot.buildNumber })
}
