import QtQuick.Templates as T
import ZarnKitUI

// A glass card: the content inset by `padding` on a continuous rounded rectangle.
T.Control {
    id: control
    property real cornerRadius: 14

    padding: 16
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: ZarnContinuousShape {
        radius: control.cornerRadius
        fillColor: ZarnGlassTokens.surface1
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
}
