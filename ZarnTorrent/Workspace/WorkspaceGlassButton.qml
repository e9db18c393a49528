import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI

// The glass button with a tinted leading symbol, an optional text and a tooltip.
ZarnGlassButtonStyle {
    id: control
    property color symbolColor: ZarnGlassTokens.textPrimary
    property real symbolSize: 12.5
    property string tooltip: ""
    property real frameWidth: 0
    property real frameHeight: 0
    property bool boldSymbol: false

    Accessible.name: text !== "" ? text : tooltip
    ToolTip.visible: hovered && tooltip !== ""
    ToolTip.text: tooltip
    ToolTip.delay: 500

    contentItem: Item {
        implicitWidth: control.frameWidth > 0 ? control.frameWidth - control.leftPadding - control.rightPadding
                                              : childrenRect.width
        implicitHeight: control.frameHeight > 0 ? control.frameHeight - control.topPadding - control.bottomPadding
                                                : childrenRect.height
        Row {
            anchors.centerIn: parent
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
                font.pixelSize: control.fontSize
                font.weight: Font.Medium
                color: ZarnGlassTokens.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
