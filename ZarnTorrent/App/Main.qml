import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent

// The main window: the workspace, with the add and quit dialogs above it. Closing it hides it
// while a tray shows the program, else asks to quit (the program decides, see ZarnTorrentApp).
ApplicationWindow {
    id: root
    required property TorrentShellController shell
    required property TorrentViewModel viewModel

    title: "ZarnTorrent — by Halvorn"
    width: 1240
    height: 780
    minimumWidth: 1080
    minimumHeight: 660
    visible: true
    color: "#07151a"
    // The chosen language's locale and writing direction, for the whole window: its popups,
    // sheets, menus and panels sit in the window's overlay and take both from here.
    // qmllint disable type
    // (the linter of Qt 6.4 has no type for a window's locale; the property is there)
    locale: ZarnLanguageEnvironment.locale(root.viewModel.language)
    // qmllint enable type
    LayoutMirroring.enabled: ZarnLanguageEnvironment.mirrored(root.viewModel.language)
    LayoutMirroring.childrenInherit: true

    menuBar: ShellMenuBar {
        shell: root.shell
    }

    MainTorrentWorkspaceView {
        anchors.fill: parent
        viewModel: root.viewModel
        shell: root.shell
    }
    // The add and create sheets are made with the window: made later, their file panels
    // kept Qt's white breadcrumb bar (they were not adopted; the cause is not found yet).
    AddTorrentSheet {
        viewModel: root.viewModel
    }
    // The File menu's and the header's open panel: the picked file opens the add sheet.
    TorrentFilePicker {
        id: openPanel
        objectName: "openPanel"
        viewModel: root.viewModel
        onAccepted: root.viewModel.intake.torrentFilePicked(selectedFile)
    }
    Connections {
        target: root.viewModel.intake
        function onFilePickerRequested(title: string) {
            openPanel.title = title
            openPanel.present()
        }
    }
    CreateTorrentSheet {
        viewModel: root.viewModel
    }
    InstallPluginSheet { viewModel: root.viewModel }
    // Made when first presented (FirstUseSlot), not with the window.
    FirstUseSlot {
        wanted: root.viewModel.sheet(TorrentViewModel.AddSearchProviderSheet).presented
        file: Qt.resolvedUrl("../Features/Discover/AddSearchProviderSheet.qml")
        initialProperties: ({ viewModel: root.viewModel })
    }
    // Made when first asked for (FirstUseSlot), not with the window; it centres itself in
    // the window.
    FirstUseSlot {
        anchors.fill: parent
        wanted: root.shell.quitAlertVisible
        file: Qt.resolvedUrl("../Features/Shell/QuitConfirmationDialog.qml")
        initialProperties: ({ shell: root.shell })
    }
}
