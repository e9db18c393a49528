import QtQuick
import QtQuick.Templates as T
import ZarnKitUI

// The suite's secondary button; `isActive` draws its selected state.
T.Button {
    id: control
    // The screen reader's "Press" clicks it, as a pointer would.
    Accessible.onPressAction: clicked()
    property bool isActive: false
    // Optional leading symbol.
    property string symbol: ""
    property real fontSize: 12.5

    leftPadding: 11
    rightPadding: 11
    topPadding: 6
    bottomPadding: 6
    spacing: 5
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    opacity: control.down ? 0.78 : 1

    contentItem: Row {
        spacing: control.spacing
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

    background: ZarnContinuousShape {
        radius: 8
        fillColor: control.isActive ? ZarnGlassTokens.surface3 : ZarnGlassTokens.surface2
        strokeColor: control.isActive ? ZarnGlassTokens.borderStrong : ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
}
