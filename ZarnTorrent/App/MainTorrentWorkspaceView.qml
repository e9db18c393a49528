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
        // The conditional rows are made when first shown (FirstUseSlot), not with the window.
        FirstUseSlot {
            wanted: workspace.presenter.killSwitchVisible
            visible: wanted
            width: mainColumn.width
            file: Qt.resolvedUrl("../Features/Transfers/VpnKillSwitchBanner.qml")
            initialProperties: ({ presenter: workspace.presenter })
        }
        FirstUseSlot {
            wanted: workspace.presenter.clipboardVisible
            visible: wanted
            width: mainColumn.width
            file: Qt.resolvedUrl("../Features/Transfers/ClipboardMagnetBanner.qml")
            initialProperties: ({ viewModel: workspace.viewModel, presenter: workspace.presenter })
        }
        FirstUseSlot {
            wanted: workspace.presenter.remainingPanelVisible
            visible: wanted
            width: mainColumn.width
            file: Qt.resolvedUrl("../Features/Shell/RemainingTransfersProgressPanel.qml")
            initialProperties: ({ objectName: "remainingPanel", shell: workspace.shell })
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
    // Made at each drag it shows for, with the accent and hint of the moment.
    FirstUseSlot {
        anchors.fill: parent
        anchors.margins: 12
        wanted: workspace.dropState.isDropTargeted
        kept: false
        file: Qt.resolvedUrl("../Features/Transfers/WorkspaceDropHighlight.qml")
        initialProperties: ({ accent: workspace.accent, hint: workspace.texts.dropHint })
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

    // Made when first asked for; it centres itself in the workspace.
    FirstUseSlot {
        anchors.fill: parent
        wanted: workspace.transfers.hasPendingDelete
        file: Qt.resolvedUrl("../Features/Transfers/WorkspaceRemoveDialog.qml")
        initialProperties: ({ viewModel: workspace.viewModel, presenter: workspace.presenter })
    }
}
