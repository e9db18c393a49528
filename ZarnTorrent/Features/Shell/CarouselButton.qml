import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI

// A 20-point round button of the carousel.
AbstractButton {
    id: button
    // The screen reader's "Press" clicks it, as a pointer would.
    Accessible.onPressAction: clicked()
    property string symbol
    property string help
    width: 20
    height: 20
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    ToolTip.visible: hovered
    ToolTip.text: help
    Accessible.name: help
    background: Rectangle {
        radius: 10
        color: ZarnGlassTokens.surface2
    }
    contentItem: Item {
        ZarnSymbol {
            anchors.centerIn: parent
            width: 10
            height: 10
            name: button.symbol
            color: ZarnGlassTokens.textSecondary
        }
    }
}
