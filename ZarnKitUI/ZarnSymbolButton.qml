import QtQuick
import QtQuick.Templates as T
import ZarnKitUI

// A symbol alone, as a button without chrome.
T.AbstractButton {
    id: control
    // The screen reader's "Press" clicks it, as a pointer would.
    Accessible.onPressAction: clicked()
    property string symbol
    property real symbolSize: 14
    property color symbolColor: ZarnGlassTokens.textSecondary

    implicitWidth: symbolSize
    implicitHeight: symbolSize
    opacity: down ? 0.7 : 1
    contentItem: ZarnSymbol {
        name: control.symbol
        color: control.symbolColor
    }
}
