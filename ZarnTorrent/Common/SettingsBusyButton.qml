import QtQuick
import ZarnKitUI

// A page action's button: while its work runs it is disabled and a spinner stands in for
// its symbol.
ZarnGlassButtonStyle {
    id: control
    property bool busy: false
    property string idleSymbol: ""

    enabled: !control.busy
    symbol: control.busy ? "" : control.idleSymbol
    contentItem: Row {
        spacing: control.spacing
        ZarnSpinner {
            objectName: "busySpinner"
            visible: control.busy
            running: control.busy
            width: control.fontSize
            height: control.fontSize
            color: ZarnGlassTokens.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
        ZarnSymbol {
            visible: control.symbol !== ""
            name: control.symbol
            color: ZarnGlassTokens.textPrimary
            width: control.fontSize
            height: control.fontSize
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
