import QtQuick

// A 5-point capsule bar whose fill has a minimum width once started.
Item {
    id: capsule
    property real progress: 0
    property real minimumFill: 4
    property real trackOpacity: 0.09
    property color startColor: "white"
    property color endColor: "white"
    readonly property real fillWidth: progress > 0 ? Math.min(Math.max(width * progress, minimumFill), width) : 0
    height: 5

    Rectangle {
        anchors.fill: parent
        radius: 2.5
        color: Qt.rgba(1, 1, 1, capsule.trackOpacity)
    }
    Rectangle {
        objectName: "capsuleFill"
        width: capsule.fillWidth
        height: parent.height
        radius: 2.5
        visible: width > 0
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: capsule.startColor }
            GradientStop { position: 1; color: capsule.endColor }
        }
    }
}
