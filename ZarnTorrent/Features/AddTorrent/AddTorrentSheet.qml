import QtQuick
import QtQuick.Controls
import ZarnTorrent.Common
import ZarnTorrent.Features.AddTorrent

// The add-torrent sheet over the window, while its presentation asks for it. Its content
// is built afresh at each opening, so every presentation starts from the settings.
Popup {
    id: sheet
    objectName: "addTorrentSheet"
    required property TorrentViewModel viewModel
    readonly property AddTorrentSheetPresentation presentation: viewModel.sheet(TorrentViewModel.AddTorrentSheet) as AddTorrentSheetPresentation
    readonly property bool presented: presentation.presented

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // Opened from the keyboard too, it takes the focus: Escape closes it.
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    visible: presented
    background: null
    onClosed: if (presented) presentation.presented = false
    onPresentedChanged: content.present()

    Loader {
        id: content
        objectName: "sheetLoader"
        function present() {
            if (!sheet.presented) {
                source = ""
                return
            }
            setSource(Qt.resolvedUrl("AddTorrentSheetView.qml"), {
                viewModel: sheet.viewModel,
                initialMagnet: sheet.presentation.initialMagnet,
                initialFileURL: sheet.presentation.initialFileURL
            })
        }
        Component.onCompleted: present()
        onLoaded: (item as AddTorrentSheetView).dismiss.connect(() => sheet.presentation.presented = false)
    }
}
