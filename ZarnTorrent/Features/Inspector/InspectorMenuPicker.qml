import QtQuick
import QtQuick.Controls
import ZarnKitUI

// A pop-up picker in the glass look: the chosen text and a small chevron on surface2.
ComboBox {
    id: control
    implicitHeight: 24
    font.pixelSize: 10
    leftPadding: 7
    rightPadding: 18

    contentItem: Text {
        text: control.displayText
        textFormat: Text.PlainText
        font: control.font
        color: ZarnGlassTokens.textPrimary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: ZarnSymbol {
        x: control.width - width - 6
        y: (control.height - height) / 2
        width: 8
        height: 8
        name: "chevron.right"
        rotation: 90
        color: ZarnGlassTokens.textSecondary
    }
    background: ZarnContinuousShape {
        radius: 6
        fillColor: ZarnGlassTokens.surface2
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
}
