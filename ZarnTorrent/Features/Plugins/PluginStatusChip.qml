import QtQuick
import ZarnKitUI

// A route chip of the Plug-ins header: an icon and a label, muted while inactive.
Item {
    id: chip
    property string icon
    property string text
    property bool active: false
    property color tint: ZarnGlassTokens.textPrimary

    implicitWidth: row.implicitWidth + 18
    implicitHeight: row.implicitHeight + 10
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    ZarnContinuousShape { anchors.fill: parent; capsule: true; fillColor: ZarnGlassTokens.surface2 }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        ZarnSymbol {
            name: chip.icon
            color: chip.active ? chip.tint : ZarnGlassTokens.textMuted
            width: 10; height: 10
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "chipLabel"
            text: chip.text; textFormat: Text.PlainText
            font.pixelSize: 10; font.weight: Font.DemiBold; font.family: "DejaVu Sans Mono"
            color: chip.active ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textMuted
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
