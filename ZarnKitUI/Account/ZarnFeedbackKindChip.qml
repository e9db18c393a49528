import QtQuick
import QtQuick.Templates as T
import ZarnKitUI

// One kind of note in the composer's grid; the selected one is filled, tinted and outlined.
T.AbstractButton {
    id: chip
    property string symbol
    property string title
    property bool selected: false
    property color accent: "white"
    Accessible.name: title
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: clicked()

    leftPadding: 10
    rightPadding: 10
    topPadding: 8
    bottomPadding: 8
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Row {
        spacing: 8
        ZarnSymbol {
            objectName: "chipSymbol"
            name: chip.symbol
            color: chip.selected ? chip.accent : ZarnGlassTokens.textSecondary
            width: 13
            height: 13
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: chip.title
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: chip.selected ? Font.DemiBold : Font.Medium
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: ZarnContinuousShape {
        objectName: "chipBackground"
        radius: 10
        fillColor: chip.selected ? ZarnGlassTokens.surface3 : ZarnGlassTokens.surface1
        strokeColor: chip.selected ? Qt.rgba(chip.accent.r, chip.accent.g, chip.accent.b, 0.85) : ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
}
