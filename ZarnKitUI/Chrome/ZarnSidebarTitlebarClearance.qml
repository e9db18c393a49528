import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import ZarnKitUI

// The content of a sidebar that runs up to the window's top edge, inset below the
// window buttons (or by the full-screen margin) plus `extraTop`.
T.Control {
    id: clearance
    property real extraTop: 0
    property ZarnTitlebarObserver metrics: {
        const w = clearance.Window.window as ZarnUnifiedTitlebarWindow
        return w ? w.titlebarMetrics : null
    }
    readonly property real clearanceTop: clearance.extraTop + (clearance.metrics ? clearance.metrics.sidebarTopClearance : 37)

    topPadding: clearance.clearanceTop
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
}
