import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Shell

// The warning before quitting with downloads running.
Popup {
    id: dialog
    objectName: "quitAlert"
    required property TorrentShellController shell
    readonly property quitAlert texts: shell.quitAlertTexts
    // Centred in what holds it: the window's content.
    anchors.centerIn: parent
    modal: true
    visible: shell.quitAlertVisible
    closePolicy: Popup.NoAutoClose
    padding: 22
    width: 460
    background: Rectangle {
        radius: 14
        color: "#0d1f24"
        border.color: ZarnGlassTokens.borderSubtle
    }
    focus: true
    // The keyboard starts on the check box: Tab reaches the buttons.
    onOpened: {
        remember.checked = false
        remember.forceActiveFocus()
    }
    Column {
        width: dialog.availableWidth
        spacing: 12
        Text {
            text: dialog.texts.message
            textFormat: Text.PlainText
            color: ZarnGlassTokens.textPrimary
            font.pixelSize: 15
            font.bold: true
        }
        Text {
            objectName: "quitInformative"
            width: parent.width
            text: dialog.texts.informative
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: ZarnGlassTokens.textSecondary
        }
        CheckBox {
            id: remember
            objectName: "rememberChoice"
            text: dialog.texts.suppression
        }
        Row {
            spacing: 8
            Button {
                // The screen reader's "Press" clicks it, as a pointer would.
                Accessible.onPressAction: clicked()
                objectName: "quitAndSave"
                text: ZarnKit.controlText(dialog.texts.quitButton)
                Accessible.name: dialog.texts.quitButton
                highlighted: true
                onClicked: dialog.shell.answerQuit(true, remember.checked)
            }
            Button {
                Accessible.onPressAction: clicked()
                objectName: "quitCancel"
                text: ZarnKit.controlText(dialog.texts.cancelButton)
                Accessible.name: dialog.texts.cancelButton
                onClicked: dialog.shell.answerQuit(false, remember.checked)
            }
        }
    }
}
