import QtQuick
import QtQuick.Templates as T

// A plain text button.
T.AbstractButton {
    id: link
    // The screen reader's "Press" clicks it, as a pointer would.
    Accessible.onPressAction: clicked()
    objectName: "overflowLink"
    property color color: "white"
    Accessible.name: text
    opacity: down ? 0.7 : 1
    contentItem: Text {
        text: link.text
        textFormat: Text.PlainText
        color: link.color
        font.pixelSize: 10
        font.weight: Font.DemiBold
    }
}
