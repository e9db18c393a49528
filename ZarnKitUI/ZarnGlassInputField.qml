import QtQuick
import QtQuick.Controls.impl
import QtQuick.Templates as T
import ZarnKitUI

// Glass chrome for a text field, with its placeholder (the template draws none) while empty.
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
    // A placeholder is often the field's only label: it reads at full contrast on the well.
    placeholderTextColor: ZarnControlColors.placeholder
    verticalAlignment: TextInput.AlignVCenter

    PlaceholderText {
        objectName: "placeholderText"
        x: control.leftPadding
        y: control.topPadding
        width: control.width - (control.leftPadding + control.rightPadding)
        height: control.height - (control.topPadding + control.bottomPadding)
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        verticalAlignment: control.verticalAlignment
        elide: Text.ElideRight
        renderType: control.renderType
        visible: !control.length && !control.preeditText
    }

    background: ZarnContinuousShape {
        radius: control.cornerRadius
        // The field's well: opaque and dark, so its text and placeholder read on any ground.
        fillColor: ZarnControlColors.fieldFill
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
}
