import QtQuick
import ZarnKitUI

// The kit's glass field with its placeholder drawn while it is empty.
ZarnGlassInputField {
    id: field
    property string placeholder: ""

    Text {
        objectName: "placeholder"
        visible: field.text.length === 0 && field.preeditText.length === 0
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        text: field.placeholder
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: field.font
        color: field.placeholderTextColor
    }
}
