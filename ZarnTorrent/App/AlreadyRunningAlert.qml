import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI

// Why a launch ends when another program already runs the engine on the state folder:
// started from a launcher there is no terminal to read it in. Return or OK closes it.
Window {
    id: alert
    required property string message
    required property string informative
    required property string okText

    title: "ZarnTorrent"
    width: 460
    height: content.implicitHeight + 44
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: true
    color: "#0d1f24"
    Column {
        id: content
        x: 22
        y: 22
        width: alert.width - 44
        spacing: 12
        Text {
            width: parent.width
            text: alert.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: ZarnGlassTokens.textPrimary
            font.pixelSize: 15
            font.bold: true
        }
        Text {
            width: parent.width
            text: alert.informative
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: ZarnGlassTokens.textSecondary
        }
        Button {
            id: ok
            Accessible.onPressAction: clicked()
            text: ZarnKit.controlText(alert.okText)
            Accessible.name: alert.okText
            highlighted: true
            focus: true
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: alert.close()
        }
    }
}
