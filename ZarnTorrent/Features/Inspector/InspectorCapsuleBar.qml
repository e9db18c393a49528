import QtQuick
import ZarnKitUI

// A capsule track with a fill from the leading edge: a gradient, or one colour.
Item {
    id: root
    property real fillWidth: 0
    property real trackOpacity: 0.1
    property color startColor: "white"
    property color endColor: "white"

    implicitHeight: 8
    ZarnContinuousShape {
        objectName: "track"
        anchors.fill: parent
        capsule: true
        fillColor: Qt.rgba(1, 1, 1, root.trackOpacity)
    }
    Rectangle {
        objectName: "fill"
        visible: root.fillWidth > 0
        width: root.fillWidth
        height: root.height
        radius: height / 2
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: root.startColor }
            GradientStop { position: 1; color: root.endColor }
        }
    }
}
