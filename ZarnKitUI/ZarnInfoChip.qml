import QtQuick
import ZarnKitUI

// "Title: value" on a small glass plate.
Item {
    id: root
    property string title
    property string value

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 6
        fillColor: ZarnGlassTokens.surface2
    }
    Row {
        id: row
        x: 8
        y: 4
        spacing: 4
        Text {
            text: root.title + ":"
            textFormat: Text.PlainText
            font.pixelSize: 10
            color: ZarnGlassTokens.textMuted
        }
        Text {
            text: root.value
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.family: "monospace"
            font.bold: true
            color: ZarnGlassTokens.textPrimary
        }
    }
}
