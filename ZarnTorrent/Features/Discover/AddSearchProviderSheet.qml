import QtQuick
import QtQuick.Controls
import ZarnTorrent.Common
import ZarnTorrent.Features.Discover

// The add-search-provider sheet over the window while the Discover page asks for it;
// built afresh at each opening.
Popup {
    id: sheet
    objectName: "addSearchProviderSheet"
    required property TorrentViewModel viewModel
    readonly property SheetPresentation presentation: viewModel.sheet(TorrentViewModel.AddSearchProviderSheet)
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
            setSource(Qt.resolvedUrl("AddSearchProviderSheetView.qml"), { viewModel: sheet.viewModel })
        }
        Component.onCompleted: present()
        onLoaded: (item as AddSearchProviderSheetView).dismiss.connect(() => sheet.presentation.presented = false)
    }
}
