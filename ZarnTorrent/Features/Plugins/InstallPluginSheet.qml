import QtQuick
import QtQuick.Controls
import ZarnTorrent.Common
import ZarnTorrent.Features.Plugins

// The install-plug-in sheet over the window while the Plug-ins page asks for it, or while
// a package another program opened waits for the user's yes; built afresh at each
// opening. Closing it declines such a package. Beside it, the answer to the plug-ins
// view model's open panel, which outlives the sheet ("Choose…" closes the sheet first).
Item {
    id: host
    required property TorrentViewModel viewModel
    readonly property Popup sheet: popup
    readonly property TorrentPluginsModel plugins: PluginsFeature.model(host.viewModel)
    readonly property SheetPresentation presentation: viewModel.sheet(TorrentViewModel.InstallPluginSheet)

    Popup {
        id: popup
        objectName: "installPluginSheet"
        readonly property bool presented: host.presentation.presented
                                          || host.viewModel.intake.pendingPluginPackage !== ""

        function dismiss(): void {
            host.presentation.presented = false
            host.viewModel.intake.cancelPendingPluginPackage()
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        // Opened from the keyboard too, it takes the focus: Escape closes it.
        focus: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        visible: presented
        background: null
        onClosed: if (presented) dismiss()
        onPresentedChanged: content.present()

        Loader {
            id: content
            objectName: "sheetLoader"
            function present() {
                if (!popup.presented) {
                    source = ""
                    return
                }
                setSource(Qt.resolvedUrl("InstallPluginSheetView.qml"), { viewModel: host.viewModel })
            }
            Component.onCompleted: present()
            onLoaded: (item as InstallPluginSheetView).dismiss.connect(() => popup.dismiss())
        }
    }

    OpenPanel {
        id: pluginPicker
        objectName: "pluginPicker"
        nameFilters: ["Plugins (*.zarnplugin *.zip *.py *.json)", "* (*)"]
        onAccepted: host.plugins.installPluginFromLocalURL(selectedFile)
    }
    Connections {
        target: host.plugins
        function onInstallPanelRequested(title: string) {
            pluginPicker.title = title
            pluginPicker.open()
        }
    }
}
