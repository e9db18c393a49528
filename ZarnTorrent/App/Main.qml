import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent

// The main window: the menus and the workspace, with the sheets and the quit dialog above it. Closing it hides it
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

    // The first frame shows the menus on the window's ground; the workspace is made right
    // after it, and the sheets after the frame that shows the workspace, so that each comes
    // sooner. Each menu command's action, and so its shortcut, is made with the window; what
    // a command asks of the rest waits in the view model, but for the open panel, asked for
    // by a signal: that makes the sheets at once.
    FrameWatch {
        id: firstFrame
        window: root
    }
    FrameWatch {
        id: workspaceFrame
        window: workspace.item !== null ? root : null
    }
    // The open panel was asked for before the sheets were made.
    property bool sheetsAsked: false
    ZarnGroundBackground {
        visible: workspace.item === null
        anchors.fill: parent
        palette: "deepEmerald"
    }
    FirstUseSlot {
        id: workspace
        anchors.fill: parent
        wanted: firstFrame.drawn
        file: Qt.resolvedUrl("MainTorrentWorkspaceView.qml")
        initialProperties: ({ shell: root.shell, viewModel: root.viewModel })
        onLoaded: root.shell.markWorkspaceMade()
    }
    FirstUseSlot {
        id: sheets
        anchors.fill: parent
        wanted: workspaceFrame.drawn || root.sheetsAsked
        file: Qt.resolvedUrl("MainWindowSheets.qml")
        initialProperties: ({ viewModel: root.viewModel })
    }
    Connections {
        target: root.viewModel.intake
        enabled: sheets.item === null
        // The title is handed over before the sheets are asked for: they are made at once.
        function onFilePickerRequested(title: string) {
            sheets.initialProperties = { viewModel: root.viewModel, pickerTitle: title }
            root.sheetsAsked = true
        }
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
