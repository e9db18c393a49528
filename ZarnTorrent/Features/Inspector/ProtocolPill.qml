import QtQuick
import ZarnKitUI

// Whether DHT, PEX or LSD may serve this torrent: a dot and the name on a capsule.
Item {
    id: root
    property string name
    property bool active: false
    property color accent: ZarnProductPalette.accentColor("deepEmerald")

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8
    Accessible.role: Accessible.StaticText
    Accessible.name: root.name + (root.active ? " on" : " off")

    ZarnContinuousShape { anchors.fill: parent; capsule: true; fillColor: ZarnGlassTokens.surface1 }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Rectangle {
            objectName: "pillDot"
            width: 6
            height: 6
            radius: 3
            anchors.verticalCenter: parent.verticalCenter
            color: root.active ? root.accent : ZarnGlassTokens.textMuted
        }
        Text {
            text: root.name
            textFormat: Text.PlainText
            font.pixelSize: 9
            font.bold: true
            font.family: "monospace"
            color: root.active ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textMuted
        }
    }
}
