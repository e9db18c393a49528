import QtQuick
import QtQuick.Controls
import ZarnTorrent.Common
import ZarnTorrent.Features.CreateTorrent

// The create-torrent sheet over the window while its presentation asks for it; built
// afresh at each opening. It cannot be closed while a creation runs.
Popup {
    id: sheet
    objectName: "createTorrentSheet"
    required property TorrentViewModel viewModel
    readonly property SheetPresentation presentation: viewModel.sheet(TorrentViewModel.CreateTorrentSheet)
    readonly property bool presented: presentation.presented
    property bool busy: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // Opened from the keyboard too, it takes the focus: Escape closes it.
    focus: true
    padding: 0
    closePolicy: busy ? Popup.NoAutoClose : Popup.CloseOnEscape
    visible: presented
    background: null
    onClosed: if (presented) presentation.presented = false
    onPresentedChanged: content.present()

    Loader {
        id: content
        objectName: "sheetLoader"
        function present() {
            sheet.busy = false
            if (!sheet.presented) {
                source = ""
                return
            }
            setSource(Qt.resolvedUrl("CreateTorrentSheetView.qml"), { viewModel: sheet.viewModel })
        }
        Component.onCompleted: present()
        onLoaded: {
            const view = item as CreateTorrentSheetView
            view.busyChanged.connect(() => sheet.busy = view.busy)
            view.dismiss.connect(() => sheet.presentation.presented = false)
        }
    }
}
