import QtQuick
import QtQuick.Shapes
import ZarnKitUI

// The dashed frame and hint while an acceptable drag hovers over the window; it takes no input.
Item {
    id: highlight
    objectName: "dropHighlight"
    property color accent
    property string hint
    readonly property real radius: 16
    readonly property real line: 2.5

    enabled: false
    Accessible.role: Accessible.StaticText
    Accessible.name: hint

    Rectangle {
        anchors.fill: parent
        radius: highlight.radius
        color: Qt.rgba(highlight.accent.r, highlight.accent.g, highlight.accent.b, 0.1)
    }
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: highlight.accent
            strokeWidth: highlight.line
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            // In units of the line width: 8 on, 5 off.
            dashPattern: [8 / highlight.line, 5 / highlight.line]
            dashOffset: 0
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            startX: highlight.radius
            startY: highlight.line / 2
            PathLine { x: highlight.width - highlight.radius; y: highlight.line / 2 }
            PathArc { x: highlight.width - highlight.line / 2; y: highlight.radius; radiusX: highlight.radius - highlight.line / 2; radiusY: radiusX }
            PathLine { x: highlight.width - highlight.line / 2; y: highlight.height - highlight.radius }
            PathArc { x: highlight.width - highlight.radius; y: highlight.height - highlight.line / 2; radiusX: highlight.radius - highlight.line / 2; radiusY: radiusX }
            PathLine { x: highlight.radius; y: highlight.height - highlight.line / 2 }
            PathArc { x: highlight.line / 2; y: highlight.height - highlight.radius; radiusX: highlight.radius - highlight.line / 2; radiusY: radiusX }
            PathLine { x: highlight.line / 2; y: highlight.radius }
            PathArc { x: highlight.radius; y: highlight.line / 2; radiusX: highlight.radius - highlight.line / 2; radiusY: radiusX }
        }
    }
    // The hint wraps in a column narrower than the transfer list it lies over, so it never
    // runs across the sidebar or the inspector.
    Column {
        anchors.centerIn: parent
        width: Math.min(highlight.width - 2 * highlight.radius, 360)
        spacing: 8
        ZarnSymbol {
            objectName: "dropSymbol"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 36
            height: 36
            name: "arrow.down.doc.fill"
            color: highlight.accent
        }
        Text {
            objectName: "dropHint"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: highlight.hint
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
    }
}
