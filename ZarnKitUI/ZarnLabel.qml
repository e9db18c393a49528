import QtQuick
import ZarnKitUI

// A symbol followed by a title.
Row {
    id: root
    property string symbol
    property string text
    property color color: ZarnGlassTokens.textPrimary
    // The headline text style, else the caption one.
    property bool headline: false
    readonly property real fontSize: headline ? 14 : 11

    spacing: 6
    ZarnSymbol {
        name: root.symbol
        color: root.color
        width: root.fontSize
        height: root.fontSize
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        text: root.text
        textFormat: Text.PlainText
        font.pixelSize: root.fontSize
        font.weight: root.headline ? Font.DemiBold : Font.Normal
        color: root.color
        anchors.verticalCenter: parent.verticalCenter
    }
}
