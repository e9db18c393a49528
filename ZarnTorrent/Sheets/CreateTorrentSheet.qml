pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import ZarnTorrent

// The create-torrent sheet over the window while the view model asks for it; built
// afresh at each opening. It cannot be closed while a creation runs.
Popup {
    id: sheet
    objectName: "createTorrentSheet"
    required property TorrentViewModel viewModel
    readonly property bool presented: viewModel.showingCreateSheet
    property bool busy: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 0
    closePolicy: busy ? Popup.NoAutoClose : Popup.CloseOnEscape
    visible: presented
    background: null
    onClosed: if (presented) viewModel.showingCreateSheet = false

    Loader {
        objectName: "sheetLoader"
        active: sheet.presented
        onActiveChanged: if (!active) sheet.busy = false
        sourceComponent: Component {
            CreateTorrentSheetView {
                viewModel: sheet.viewModel
                onBusyChanged: sheet.busy = busy
                onDismiss: sheet.viewModel.showingCreateSheet = false
            }
        }
    }
}
