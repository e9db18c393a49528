import QtQuick
import QtQuick.Templates as T

// One of the kit-drawn window buttons: a 14-point disc in its colour, its glyph
// shown while the pointer is over the group.
T.AbstractButton {
    id: control
    property color tint: "#ff5f57"
    property string glyph: ""
    property bool showsGlyph: false

    implicitWidth: 14
    implicitHeight: 14
    focusPolicy: Qt.NoFocus
    hoverEnabled: true

    background: Rectangle {
        radius: width / 2
        color: control.pressed ? Qt.darker(control.tint, 1.25) : control.tint
        border.width: 0.5
        border.color: Qt.darker(control.tint, 1.4)
    }
    contentItem: Text {
        text: control.glyph
        visible: control.showsGlyph
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 10
        font.bold: true
        color: Qt.rgba(0, 0, 0, 0.55)
    }
}
