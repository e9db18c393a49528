import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent

// Until the add sheet lands: the magnet link or .torrent file handed to the program,
// added with the default settings.
Popup {
    id: dialog
    objectName: "addSheet"
    required property TorrentShellController shell
    readonly property bool tr: shell.languageCode === "tr"
    modal: true
    visible: shell.addSheetVisible
    closePolicy: Popup.CloseOnEscape
    onClosed: if (shell.addSheetVisible) shell.cancelAdd()
    padding: 20
    width: 560
    background: Rectangle {
        radius: 14
        color: "#0d1f24"
        border.color: ZarnGlassTokens.borderSubtle
    }
    Column {
        width: dialog.availableWidth
        spacing: 12
        Text {
            text: dialog.tr ? "Magnet / Torrent Ekle" : "Add Magnet / Torrent"
            textFormat: Text.PlainText
            color: ZarnGlassTokens.textPrimary
            font.pixelSize: 15
            font.bold: true
        }
        Text {
            visible: dialog.shell.addSheetFile.length > 0
            width: parent.width
            text: dialog.shell.addSheetFile
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: ZarnGlassTokens.textSecondary
        }
        TextField {
            id: magnet
            objectName: "magnetField"
            visible: dialog.shell.addSheetFile.length === 0
            width: parent.width
            text: dialog.shell.addSheetMagnet
            placeholderText: "magnet:?xt=urn:btih:…"
        }
        Row {
            spacing: 8
            Button {
                objectName: "addButton"
                text: dialog.tr ? "Ekle" : "Add"
                onClicked: dialog.shell.confirmAdd(magnet.text)
            }
            Button {
                text: dialog.tr ? "Vazgeç" : "Cancel"
                onClicked: dialog.shell.cancelAdd()
            }
        }
    }
}
