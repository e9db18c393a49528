pragma ComponentBehavior: Bound

import QtQuick
import ZarnKitUI
import ZarnTorrent

// The main window's content: the ground, one column (toolbar, quick capture bar, banners,
// remaining-transfers panel, the sidebar with the page it chooses, the telemetry bar), and
// above it the drop highlight and the toast, neither of which takes a click.
Item {
    id: workspace
    objectName: "mainTorrentWorkspace"
    required property TorrentViewModel viewModel
    required property TorrentShellController shell
    readonly property WorkspacePresenter presenter: WorkspacePresenter {
        viewModel: workspace.viewModel
    }
    readonly property WorkspaceDropState dropState: WorkspaceDropState {
        viewModel: workspace.viewModel
    }
    readonly property color accent: presenter.accent
    readonly property workspaceTexts texts: presenter.texts
    readonly property TorrentTransferList transfers: viewModel.transfers

    ZarnGroundBackground {
        anchors.fill: parent
        palette: "deepEmerald"
    }

    Column {
        id: mainColumn
        x: 16
        y: 16
        width: workspace.width - 32
        height: workspace.height - 32
        spacing: 12

        TopStudioToolbar {
            id: toolbar
            width: mainColumn.width
            viewModel: workspace.viewModel
            presenter: workspace.presenter
        }
        QuickCaptureBar {
            id: capture
            width: mainColumn.width
            viewModel: workspace.viewModel
            presenter: workspace.presenter
        }
        // Qt 6.4 cannot load bound components, so the conditional rows are hidden, not unbuilt.
        VpnKillSwitchBanner {
            visible: workspace.presenter.killSwitchVisible
            width: mainColumn.width
            presenter: workspace.presenter
        }
        ClipboardMagnetBanner {
            visible: workspace.presenter.clipboardVisible
            width: mainColumn.width
            viewModel: workspace.viewModel
            presenter: workspace.presenter
        }
        RemainingTransfersProgressPanel {
            objectName: "remainingPanel"
            visible: workspace.presenter.remainingPanelVisible
            width: mainColumn.width
            shell: workspace.shell
        }
        Row {
            id: workspaceBody
            objectName: "workspaceBody"
            width: mainColumn.width
            height: mainColumn.height - telemetryBar.height - y - mainColumn.spacing
            spacing: 12
            TorrentSidebarView {
                width: 215
                height: workspaceBody.height
                presenter: workspace.presenter
            }
            Item {
                id: page
                objectName: "workspacePage"
                readonly property int shown: workspace.presenter.page
                width: workspaceBody.width - 215 - workspaceBody.spacing
                height: workspaceBody.height
                Row {
                    objectName: "queuePage"
                    visible: page.shown === WorkspacePresenter.Queue
                    anchors.fill: parent
                    spacing: 12
                    QueueColumn {
                        width: parent.width - 332 - parent.spacing
                        height: parent.height
                        viewModel: workspace.viewModel
                        presenter: workspace.presenter
                    }
                    TorrentInspectorView {
                        objectName: "inspector"
                        width: 332
                        height: parent.height
                        viewModel: workspace.viewModel
                    }
                }
                VersionLogsPageSlot {
                    objectName: "versionLogsPage"
                    visible: page.shown === WorkspacePresenter.VersionLogs
                    anchors.fill: parent
                    viewModel: workspace.viewModel
                    shortVersion: workspace.presenter.shortVersion
                    buildNumber: workspace.presenter.buildNumber
                }
                // The four other pages go here.
                DiscoverPageSlot { objectName: "discoverPageSlot"; visible: page.shown === WorkspacePresenter.Discover; anchors.fill: parent; viewModel: workspace.viewModel }
                RSSPageSlot { objectName: "rssPageSlot"; visible: page.shown === WorkspacePresenter.Rss; anchors.fill: parent; viewModel: workspace.viewModel; accent: workspace.accent }
                PluginsPageSlot { objectName: "pluginsPageSlot"; visible: page.shown === WorkspacePresenter.Plugins; anchors.fill: parent; viewModel: workspace.viewModel }
                SettingsPageSlot { objectName: "settingsPageSlot"; visible: page.shown === WorkspacePresenter.Settings; anchors.fill: parent; viewModel: workspace.viewModel; accent: workspace.accent }
            }
        }
        BottomTelemetryBar {
            id: telemetryBar
            objectName: "telemetryBar"
            width: mainColumn.width
            viewModel: workspace.viewModel
        }
    }

    // The whole window takes drops.
    DropArea {
        id: drop
        objectName: "workspaceDropArea"
        anchors.fill: parent
        onEntered: drag => {
            drag.accepted = workspace.dropState.accepts(drag.formats);
            workspace.dropState.isDropTargeted = drag.accepted;
        }
        onExited: workspace.dropState.isDropTargeted = false
        onDropped: drop => {
            workspace.dropState.isDropTargeted = false;
            const data = {};
            // Text as text; a browser's link list is UTF-16, so its bytes go as they are.
            for (const format of drop.formats) {
                if (format === "text/x-moz-url") data[format] = drop.getDataAsArrayBuffer(format);
                else if (format.startsWith("text/")) data[format] = drop.getDataAsString(format);
            }
            if (workspace.dropState.handleDrop(data)) drop.accept(Qt.CopyAction);
        }
    }
    WorkspaceDropHighlight {
        anchors.fill: parent
        anchors.margins: 12
        visible: workspace.dropState.isDropTargeted
        accent: workspace.accent
        hint: workspace.texts.dropHint
    }

    // The toast: centred, its bottom 54 above the window's, moving in from the bottom.
    Item {
        id: toastLayer
        objectName: "toastLayer"
        anchors.fill: parent
        enabled: false
        property string shownMessage: ""
        readonly property bool showing: workspace.viewModel.toastVisible
        onShowingChanged: if (showing) shownMessage = workspace.viewModel.toastMessage
        Connections {
            target: workspace.viewModel
            function onToastChanged() {
                if (workspace.viewModel.toastVisible) toastLayer.shownMessage = workspace.viewModel.toastMessage;
            }
        }
        ZarnToastBanner {
            id: toast
            objectName: "toast"
            readonly property real restingY: toastLayer.height - 54 - height
            x: (toastLayer.width - width) / 2
            y: toastLayer.showing ? restingY : toastLayer.height
            opacity: toastLayer.showing ? 1 : 0
            visible: opacity > 0
            message: toastLayer.shownMessage
            isError: workspace.viewModel.toastIsError
            Accessible.role: Accessible.AlertMessage
            Accessible.name: message
            Behavior on y { SpringAnimation { spring: 6; damping: 0.6; epsilon: 0.5 } }
            Behavior on opacity { NumberAnimation { duration: 280; easing.type: Easing.OutCubic } }
        }
    }

    WorkspaceRemoveDialog {
        anchors.centerIn: parent
        viewModel: workspace.viewModel
        presenter: workspace.presenter
    }
}
