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
    required property TorrentViewModel viewModel
    readonly property TorrentIntake intake: viewModel.intake
    readonly property bool tr: viewModel.language === "tr"
    readonly property string fileURL: String(intake.addSheetInitialFileURL)
    readonly property string filePath: fileURL.startsWith("file://") ? decodeURIComponent(fileURL.substring(7)) : ""
    modal: true
    visible: intake.showingAddSheet
    closePolicy: Popup.CloseOnEscape
    onClosed: if (intake.showingAddSheet) intake.showingAddSheet = false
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
            visible: dialog.filePath.length > 0
            width: parent.width
            text: dialog.filePath
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: ZarnGlassTokens.textSecondary
        }
        TextField {
            id: magnet
            objectName: "magnetField"
            visible: dialog.filePath.length === 0
            width: parent.width
            text: dialog.intake.addSheetInitialMagnet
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
                onClicked: dialog.intake.showingAddSheet = false
            }
        }
    }
}
