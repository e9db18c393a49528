import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// A composer field: its label above the control given as the block's child.
ColumnLayout {
    id: block
    property string label
    spacing: 4
    Text {
        text: block.label
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: ZarnGlassTokens.textSecondary
    }
}
