import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Transfers

// "Remove & Delete Files…": delete with the data, remove from the queue only, or cancel.
// Dismissing it any other way cancels.
Popup {
    id: dialog
    objectName: "workspaceRemoveDialog"
    required property TorrentViewModel viewModel
    required property WorkspacePresenter presenter
    readonly property TorrentTransferList transfers: viewModel.transfers
    readonly property workspaceTexts texts: presenter.texts

    // Centred in what holds it: the workspace.
    anchors.centerIn: parent
    modal: true

    // Opened from the keyboard too, it takes the focus: Escape closes it.

    focus: true
    visible: transfers.hasPendingDelete
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (transfers.hasPendingDelete) transfers.cancelPendingDelete()
    padding: 20
    background: Rectangle {
        radius: 14
        color: "#0d1f24"
        border.color: ZarnGlassTokens.borderSubtle
    }
    Column {
        spacing: 12
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.texts.removeTitle
        Text {
            text: dialog.texts.removeTitle
            textFormat: Text.PlainText
            color: ZarnGlassTokens.textPrimary
            font.pixelSize: 14
            font.bold: true
        }
        Text {
            objectName: "removeDialogMessage"
            text: dialog.transfers.pendingDeleteName
            textFormat: Text.PlainText
            color: ZarnGlassTokens.textSecondary
            font.pixelSize: 12
            // The whole name, wrapped: which torrent goes must never be guessed.
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            width: Math.min(implicitWidth, 460)
        }
        Row {
            spacing: 8
            Button {
                // The screen reader's "Press" clicks it, as a pointer would.
                Accessible.onPressAction: clicked()
                objectName: "deleteTorrentAndData"
                text: ZarnKit.controlText(dialog.texts.removeDelete)
                Accessible.name: dialog.texts.removeDelete
                palette.buttonText: "#ff6b6b"
                onClicked: dialog.transfers.confirmPendingDelete(true)
            }
            Button {
                Accessible.onPressAction: clicked()
                objectName: "removeFromQueueOnly"
                text: ZarnKit.controlText(dialog.texts.removeQueueOnly)
                Accessible.name: dialog.texts.removeQueueOnly
                onClicked: dialog.transfers.confirmPendingDelete(false)
            }
            Button {
                Accessible.onPressAction: clicked()
                objectName: "cancelRemove"
                text: ZarnKit.controlText(dialog.texts.cancel)
                Accessible.name: dialog.texts.cancel
                onClicked: dialog.transfers.cancelPendingDelete()
            }
        }
    }
}
