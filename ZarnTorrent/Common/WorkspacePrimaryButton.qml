import QtQuick
import ZarnKitUI

// The light primary pill with a leading symbol.
ZarnPrimaryButtonStyle {
    id: control
    property string symbol: ""

    Accessible.name: text
    opacity: enabled ? 1 : 0.45
    contentItem: Row {
        spacing: 6
        ZarnSymbol {
            visible: control.symbol !== ""
            name: control.symbol
            color: Qt.rgba(0, 0, 0, 0.9)
            width: 13
            height: 13
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            textFormat: Text.PlainText
            maximumLineCount: 1
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Qt.rgba(0, 0, 0, 0.9)
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
