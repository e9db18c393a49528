import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI

// A window whose own content runs up to its top edge: frameless, with the kit's
// window buttons over the content, and the buttons' room published as
// `titlebarMetrics` for a header bar (`ZarnUnifiedHeaderBar`) or a full-height
// sidebar (`ZarnSidebarTitlebarClearance`).
ApplicationWindow {
    id: window
    property alias mode: observer.mode
    property alias fullscreenLeading: observer.fullscreenLeading
    property alias trafficLightGap: observer.trafficLightGap
    readonly property alias titlebarMetrics: observer
    readonly property alias windowButtons: buttons

    flags: Qt.Window | Qt.FramelessWindowHint

    ZarnTitlebarObserver {
        id: observer
        width: 0
        height: 0
        closeButton: buttons.close
        minimizeButton: buttons.minimize
        zoomButton: buttons.zoom
    }
    ZarnWindowButtons {
        id: buttons
        z: 1000
    }
}
