import QtQuick
import QtQuick.Templates as T
import ZarnKitUI

// Glass chrome for a text field.
T.TextField {
    id: control
    property real cornerRadius: 8
    property real horizontalPadding: 10
    property real verticalPadding: 6

    leftPadding: horizontalPadding
    rightPadding: horizontalPadding
    topPadding: verticalPadding
    bottomPadding: verticalPadding
    implicitWidth: Math.max(contentWidth + leftPadding + rightPadding, 120)
    implicitHeight: contentHeight + topPadding + bottomPadding
    font.pixelSize: 12  // 12.5 points, in whole pixels
    color: ZarnGlassTokens.textPrimary
    selectionColor: ZarnGlassTokens.surface3
    selectedTextColor: ZarnGlassTokens.textPrimary
    verticalAlignment: TextInput.AlignVCenter

    background: ZarnContinuousShape {
        radius: control.cornerRadius
        fillColor: ZarnGlassTokens.surface2
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
}
