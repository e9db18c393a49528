import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// A masked field in the glass chrome, read by assistive technology as a password field
// named `label`. A plain text input rather than a Controls text field: Qt Quick 6.4 reads
// a Controls field that hides a password without its name over AT-SPI.
TextInput {
    id: field
    // The accessible name; the placeholder is its description.
    property string label: ""
    property string placeholderText: ""
    property color placeholderTextColor: ZarnControlColors.placeholder
    property real cornerRadius: 8
    property real horizontalPadding: 10
    property real verticalPadding: 6
    // The frame's colour while the field has the keyboard.
    property color focusColor: ZarnGlassTokens.borderSubtle

    leftPadding: horizontalPadding
    rightPadding: horizontalPadding
    topPadding: verticalPadding
    bottomPadding: verticalPadding
    // A text input's own size is its text's; in a layout it asks for the glass field's.
    Layout.preferredWidth: Math.max(contentWidth + leftPadding + rightPadding, 120)
    echoMode: TextInput.Password
    clip: true
    selectByMouse: true
    activeFocusOnTab: true
    font.pixelSize: 12  // 12.5 points, in whole pixels
    color: ZarnGlassTokens.textPrimary
    selectionColor: ZarnGlassTokens.surface3
    selectedTextColor: ZarnGlassTokens.textPrimary
    verticalAlignment: TextInput.AlignVCenter

    Accessible.role: Accessible.EditableText
    Accessible.name: label
    Accessible.description: placeholderText

    ZarnContinuousShape {
        z: -1
        anchors.fill: parent
        radius: field.cornerRadius
        fillColor: ZarnGlassTokens.surface2
        strokeColor: field.activeFocus ? field.focusColor : ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
    Text {
        objectName: "placeholder"
        visible: field.text.length === 0 && field.preeditText.length === 0
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        height: field.height
        verticalAlignment: Text.AlignVCenter
        text: field.placeholderText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: field.font
        color: field.placeholderTextColor
        Accessible.ignored: true
    }
}
