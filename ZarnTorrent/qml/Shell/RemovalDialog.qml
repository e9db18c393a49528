import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent

// Asks how to remove the selected torrent: from the list only, or with its data.
Popup {
    id: dialog
    objectName: "removalDialog"
    required property TorrentShellController shell
    readonly property bool tr: shell.languageCode === "tr"
    modal: true
    visible: shell.pendingDeleteName.length > 0
    closePolicy: Popup.CloseOnEscape
    onClosed: if (shell.pendingDeleteName.length > 0) shell.cancelRemove()
    padding: 20
    background: Rectangle {
        radius: 14
        color: "#0d1f24"
        border.color: ZarnGlassTokens.borderSubtle
    }
    Column {
        spacing: 14
        Text {
            text: dialog.shell.pendingDeleteName
            textFormat: Text.PlainText
            color: ZarnGlassTokens.textPrimary
            font.pixelSize: 14
            font.bold: true
            elide: Text.ElideMiddle
            width: Math.min(implicitWidth, 420)
        }
        Row {
            spacing: 8
            Button {
                objectName: "removeKeepData"
                text: dialog.tr ? "Listeden Kaldır" : "Remove from List"
                onClicked: dialog.shell.confirmRemove(false)
            }
            Button {
                objectName: "removeWithData"
                text: dialog.tr ? "Verilerle Birlikte Sil" : "Delete with Data"
                onClicked: dialog.shell.confirmRemove(true)
            }
            Button {
                text: dialog.tr ? "Vazgeç" : "Cancel"
                onClicked: dialog.shell.cancelRemove()
            }
        }
    }
}
