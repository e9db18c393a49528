import QtQuick
import ZarnKitUI
import ZarnTorrent.Common

// The Version & Logs page: the kit's view on the program's surface.
Item {
    id: page
    required property TorrentViewModel viewModel
    required property string shortVersion
    required property string buildNumber

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 14
        fillColor: ZarnGlassTokens.surface1
    }
    ZarnVersionAndLogsView {
        anchors.fill: parent
        appName: "ZarnTorrent"
        // The process's logger of the program, the one the engine writes to.
        logger: ZarnAppLogger { appName: "ZarnTorrent" }
        shortVersion: page.shortVersion
        buildNumber: page.buildNumber
        palette: "deepEmerald"
        language: page.viewModel.language
        fallbackReleases: []
    }
}
