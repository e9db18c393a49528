import QtQuick
import ZarnKitUI

// One chip of the empty queue's hero: a symbol and a fixed text on a capsule.
Item {
    id: chip
    property string icon
    property string text
    property color accent

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 10
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    ZarnContinuousShape {
        anchors.fill: parent
        capsule: true
        fillColor: ZarnGlassTokens.surface2
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        ZarnSymbol {
            name: chip.icon
            color: chip.accent
            width: 11
            height: 11
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: chip.text
            textFormat: Text.PlainText
            color: ZarnGlassTokens.textSecondary
            font.pixelSize: 12
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
