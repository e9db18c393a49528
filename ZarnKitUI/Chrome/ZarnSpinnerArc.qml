import QtQuick
import QtQuick.Shapes

// A spinner's turning arc. Its own file, loaded by ZarnSpinner only while it runs: a window
// full of idle spinners then holds no shapes, and the shapes module loads with the first spin.
Shape {
    id: arc
    property color color: "white"
    property real lineWidth: 1.5

    objectName: "spinnerArc"
    ShapePath {
        strokeColor: arc.color
        strokeWidth: arc.lineWidth
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        PathAngleArc {
            centerX: arc.width / 2
            centerY: arc.height / 2
            radiusX: (arc.width - arc.lineWidth) / 2
            radiusY: (arc.height - arc.lineWidth) / 2
            startAngle: 0
            sweepAngle: 270
        }
    }
    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: arc.visible
    }
}
