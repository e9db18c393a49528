import QtQuick
import ZarnTorrent

// The main window's sheets and its open panel, made right after the frame that first shows
// the workspace (Main): the add, create and install sheets, the add-search-provider sheet
// when first presented, and the open panel.
Item {
    id: sheets
    required property TorrentViewModel viewModel
    // The open panel's title when it was asked for before this was made; it then opens.
    property string pickerTitle: ""

    function presentPicker(title: string) {
        openPanel.title = title
        openPanel.present()
    }

    AddTorrentSheet {
        viewModel: sheets.viewModel
    }
    // The File menu's and the header's open panel: the picked file opens the add sheet.
    TorrentFilePicker {
        id: openPanel
        objectName: "openPanel"
        viewModel: sheets.viewModel
        onAccepted: sheets.viewModel.intake.torrentFilePicked(selectedFile)
    }
    Connections {
        target: sheets.viewModel.intake
        function onFilePickerRequested(title: string) {
            sheets.presentPicker(title)
        }
    }
    CreateTorrentSheet {
        viewModel: sheets.viewModel
    }
    InstallPluginSheet { viewModel: sheets.viewModel }
    FirstUseSlot {
        wanted: sheets.viewModel.sheet(TorrentViewModel.AddSearchProviderSheet).presented
        file: Qt.resolvedUrl("../Features/Discover/AddSearchProviderSheet.qml")
        initialProperties: ({ viewModel: sheets.viewModel })
    }
    Component.onCompleted: if (pickerTitle !== "") presentPicker(pickerTitle)
}
