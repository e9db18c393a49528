import QtQuick
import QtQuick.Templates as T

// A small busy indicator drawn in a given colour: the Basic style's own draws in the
// palette's dark grey, which vanishes on the kit's dark glass.
T.BusyIndicator {
    id: control
    property color color: "white"
    property real lineWidth: Math.max(1.5, Math.min(width, height) / 7)

    implicitWidth: 14
    implicitHeight: 14
    padding: 0

    // The arc exists only while the spinner runs.
    contentItem: Loader {
        source: control.running ? "ZarnSpinnerArc.qml" : ""
        onLoaded: {
            const shape = item
            shape.color = Qt.binding(() => control.color)
            shape.lineWidth = Qt.binding(() => control.lineWidth)
        }
    }
}
