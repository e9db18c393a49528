import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import ZarnKitUI

// A header row beside the window buttons: its content starts right of them (or at
// the full-screen margin), it is at least `minHeight` high, and its empty areas drag
// the window and answer a double click as the desktop says. Drawn above its siblings.
T.Control {
    id: bar
    property real minHeight: 52
    property real trailingPadding: 12
    property color backgroundColor: "transparent"
    // The window's metrics; the defaults until its window publishes them.
    property ZarnTitlebarObserver metrics: {
        const w = bar.Window.window as ZarnUnifiedTitlebarWindow
        return w ? w.titlebarMetrics : null
    }
    readonly property real leadingInset: bar.metrics ? bar.metrics.leadingClearance : 93

    z: 1
    leftPadding: bar.leadingInset
    rightPadding: bar.trailingPadding
    // The control's own vertical padding, above and below the content.
    verticalPadding: 8
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(bar.minHeight, implicitContentHeight + topPadding + bottomPadding)

    background: Item {
        Rectangle {
            anchors.fill: parent
            color: bar.backgroundColor
        }
        ZarnWindowDragArea {
            objectName: "headerDragArea"
            anchors.fill: parent
        }
    }
}
