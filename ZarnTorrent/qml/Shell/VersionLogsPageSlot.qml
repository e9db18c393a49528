import QtQuick
import ZarnKitUI
import ZarnTorrent

// The Version & Logs page as the workspace holds it: made when first shown, then kept, so
// a window that never opens it never reads the log. Its component is declared here, in a
// file without bound components: this Qt's Loader cannot make a bound component.
Loader {
    id: slot
    required property TorrentViewModel viewModel
    required property WorkspacePresenter presenter

    active: visible || item !== null
    // Unbound, the component reads the slot by its id, which the linter flags.
    // qmllint disable unqualified
    sourceComponent: Item {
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
            shortVersion: slot.presenter.shortVersion
            buildNumber: slot.presenter.buildNumber
            palette: "deepEmerald"
            language: slot.viewModel.language
            fallbackReleases: []
        }
    }
    // qmllint enable unqualified
}
