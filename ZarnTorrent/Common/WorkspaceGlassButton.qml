import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI

// The glass button with a tinted leading symbol, an optional text and a tooltip.
ZarnGlassButtonStyle {
    id: control
    property color symbolColor: ZarnGlassTokens.textPrimary
    property real symbolSize: 12.5
    property string tooltip: ""
    property bool boldSymbol: false

    Accessible.name: text !== "" ? text : tooltip
    // Not for a button leaving the window with its card.
    ToolTip.visible: hovered && tooltip !== "" && Window.window !== null
    ToolTip.text: tooltip
    ToolTip.delay: 500

    contentItem: Row {
            spacing: 5
            ZarnSymbol {
                objectName: "buttonSymbol"
                visible: control.symbol !== ""
                name: control.symbol
                color: control.symbolColor
                width: control.symbolSize + (control.boldSymbol ? 1 : 0)
                height: width
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                visible: control.text !== ""
                text: control.text
                textFormat: Text.PlainText
                maximumLineCount: 1
                font.pixelSize: Math.round(control.fontSize)
                font.weight: Font.Medium
                color: ZarnGlassTokens.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
    }
}
