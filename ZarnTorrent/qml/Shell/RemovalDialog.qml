import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent

// Asks how to remove the selected torrent: from the list only, or with its data.
Popup {
    id: dialog
    objectName: "removalDialog"
    required property TorrentViewModel viewModel
    readonly property TorrentTransferList transfers: viewModel.transfers
    readonly property bool tr: viewModel.language === "tr"
    modal: true
    // Opened from the keyboard too, it takes the focus: Escape closes it.
    focus: true
    visible: transfers.hasPendingDelete
    closePolicy: Popup.CloseOnEscape
    onClosed: if (transfers.hasPendingDelete) transfers.cancelPendingDelete()
    padding: 20
    background: Rectangle {
        radius: 14
        color: "#0d1f24"
        border.color: ZarnGlassTokens.borderSubtle
    }
    Column {
        spacing: 14
        Text {
            text: dialog.transfers.pendingDeleteName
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
                // The screen reader's "Press" clicks it, as a pointer would.
                Accessible.onPressAction: clicked()
                objectName: "removeKeepData"
                text: dialog.tr ? "Listeden Kaldır" : "Remove from List"
                onClicked: dialog.transfers.confirmPendingDelete(false)
            }
            Button {
                Accessible.onPressAction: clicked()
                objectName: "removeWithData"
                text: dialog.tr ? "Verilerle Birlikte Sil" : "Delete with Data"
                onClicked: dialog.transfers.confirmPendingDelete(true)
            }
            Button {
                Accessible.onPressAction: clicked()
                text: dialog.tr ? "Vazgeç" : "Cancel"
                onClicked: dialog.transfers.cancelPendingDelete()
            }
        }
    }
}
