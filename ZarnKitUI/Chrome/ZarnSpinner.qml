import QtQuick
import QtQuick.Shapes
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

    contentItem: Shape {
        objectName: "spinnerArc"
        implicitWidth: control.availableWidth
        implicitHeight: control.availableHeight
        visible: control.running
        ShapePath {
            strokeColor: control.color
            strokeWidth: control.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: control.availableWidth / 2
                centerY: control.availableHeight / 2
                radiusX: (control.availableWidth - control.lineWidth) / 2
                radiusY: (control.availableHeight - control.lineWidth) / 2
                startAngle: 0
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: control.running && control.visible
        }
    }
}
