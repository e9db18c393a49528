import QtQuick
import ZarnKitUI

// One figure of the progress card: a small label over a monospaced value in a tint.
Item {
    id: root
    property string label
    property string value
    property color tint: ZarnGlassTokens.textPrimary

    implicitWidth: column.implicitWidth + 14
    implicitHeight: column.implicitHeight + 10
    Accessible.role: Accessible.StaticText
    Accessible.name: root.label + " " + root.value

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 7
        fillColor: ZarnGlassTokens.surface2
        opacity: 0.75
    }
    Column {
        id: column
        x: 7
        y: 5
        width: parent.width - 14
        spacing: 2
        Text {
            text: root.label
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: ZarnGlassTokens.textMuted
        }
        Text {
            objectName: "chipValue"
            width: parent.width
            text: root.value
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font.pixelSize: 11
            font.bold: true
            font.family: "monospace"
            color: root.tint
        }
    }
}
