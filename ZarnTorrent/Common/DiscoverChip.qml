import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI

// A pressable capsule of the Discover page: a symbol and a text, selected or not.
AbstractButton {
    id: chip
    // The screen reader's "Press" clicks it, as a pointer would.
    Accessible.onPressAction: clicked()
    property string symbol: ""
    property color symbolColor: ZarnGlassTokens.textSecondary
    property real fontSize: 11
    property bool selected: false
    property color fill: ZarnGlassTokens.surface1
    property color stroke: "transparent"
    property color textColor: ZarnGlassTokens.textSecondary
    property string tooltip: ""

    horizontalPadding: 10
    verticalPadding: 4.5
    implicitWidth: row.implicitWidth + leftPadding + rightPadding
    implicitHeight: row.implicitHeight + topPadding + bottomPadding
    Accessible.name: text
    ToolTip.visible: hovered && tooltip !== ""
    ToolTip.text: tooltip

    background: ZarnContinuousShape {
        capsule: true
        fillColor: chip.fill
        strokeColor: chip.stroke
        strokeWidth: chip.stroke.a > 0 ? 1 : 0
    }
    // The content is shown at once anyway, so its ids cost nothing.
    // qmllint disable deferred-property-id
    contentItem: Item {
    // qmllint enable deferred-property-id
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            spacing: 5
            anchors.centerIn: parent
            ZarnSymbol {
                visible: chip.symbol !== ""
                name: chip.symbol
                color: chip.symbolColor
                width: chip.fontSize - 1
                height: width
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: chip.text
                textFormat: Text.PlainText
                color: chip.textColor
                font.pixelSize: Math.round(chip.fontSize)
                font.weight: chip.selected ? Font.Bold : Font.Medium
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
