import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI

// One command of a card's menus; a destructive one draws red. The label shows "&" as itself.
MenuItem {
    property int command: -1
    property bool destructive: false
    property string label
    text: ZarnKit.controlText(label)
    Accessible.name: label
    palette.windowText: destructive ? ZarnGlassTokens.danger : ZarnGlassTokens.textPrimary
    palette.disabled.windowText: ZarnGlassTokens.textMuted
}
