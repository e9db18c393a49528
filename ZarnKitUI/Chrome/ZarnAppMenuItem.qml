import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One command of the app's menus: its title, and its key equivalent at the trailing edge.
MenuItem {
    id: control
    property double itemId: 0
    property string keyText: ""

    contentItem: RowLayout {
        spacing: 18
        opacity: control.enabled ? 1 : 0.4
        Text {
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.highlighted ? control.palette.highlightedText : control.palette.windowText
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            objectName: "keyText"
            visible: text !== ""
            text: control.keyText
            textFormat: Text.PlainText
            font: control.font
            color: control.highlighted ? control.palette.highlightedText : control.palette.mid
        }
    }
}
