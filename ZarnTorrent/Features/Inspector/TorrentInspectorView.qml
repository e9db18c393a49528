import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Inspector

// The selected transfer's inspector: header, four tab pills and the chosen tab, or a
// hint when there is nothing to show. The workspace gives it its width.
Item {
    id: root
    required property TorrentViewModel viewModel
    property color accent: ZarnProductPalette.accentColor("deepEmerald")
    // The tabs' own commands on the shown torrent; absent until the view model is there.
    readonly property var actions: presenter.actions
    // The commands every view of a torrent offers, with their busy sets and panels.
    readonly property TorrentCommands commands: root.viewModel.commands
    readonly property string torrentID: presenter.torrentID
    readonly property alias presenter: presenter
    readonly property alias inputState: inputState

    implicitWidth: 332
    implicitHeight: 424
    Accessible.role: Accessible.Pane
    Accessible.name: presenter.hasTorrent ? presenter.name : presenter.emptyText

    // Whether the shown torrent is among `ids` (a list of torrent ids). Read from the list's
    // selection, not the presenter's: the presenter refreshes when told, and the shown id
    // would then change again while it is being read.
    function inFlight(ids: var): bool {
        return ids.indexOf(root.viewModel.transfers.selectedID) >= 0;
    }

    InspectorInputState { id: inputState }
    InspectorPresenter {
        id: presenter
        viewModel: root.viewModel
        inputState: inputState
        recheckInFlight: root.inFlight(root.commands.recheckInFlightIDs)
        moveInFlight: root.inFlight(root.commands.storageMoveInFlightIDs)
        announcing: root.inFlight(root.commands.reannounceInFlightIDs)
    }

    // The .torrent export asks where to save; the answer (or a cancel) goes back.
    SavePanel {
        id: exportDialog
        objectName: "exportDialog"
        property int request: 0
        language: root.viewModel.language
        fileType: "Torrent (*.torrent)"
        extensions: [".torrent"]
        onSaved: file => root.commands.exportPathChosen(request, file)
        onCancelled: root.commands.exportPathChosen(request, "")
    }
    // Move Folder asks for the new folder; the answer (or a cancel) goes to the view model,
    // which holds the request.
    FolderPanel {
        id: moveDialog
        objectName: "moveDialog"
        property int request: -1
        onAccepted: root.viewModel.directoryPicked(request, selectedFolder)
        onRejected: root.viewModel.directoryPicked(request, "")
    }
    Connections {
        target: root.commands
        function onExportSavePanelRequested(request, title, proposedName) {
            exportDialog.request = request
            exportDialog.title = title
            exportDialog.currentFolder = presenter.downloadsFolder
            exportDialog.selectedFile = presenter.downloadsFolder + "/" + encodeURIComponent(proposedName)
            exportDialog.open()
        }
        function onMoveFolderPanelRequested(request, title, startFolder) {
            moveDialog.request = request
            moveDialog.title = title
            moveDialog.currentFolder = startFolder
            moveDialog.open()
        }
    }

    // The glass card: surface1 with a subtle border, the content inset by 12.
    ZarnContinuousShape {
        anchors.fill: parent
        radius: 14
        fillColor: ZarnGlassTokens.surface1
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }

    Item {
        anchors.fill: parent
        anchors.margins: 12

        Column {
            objectName: "emptyInspector"
            visible: !presenter.hasTorrent
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 10
            ZarnSymbol {
                name: "sidebar.right"
                color: ZarnGlassTokens.textMuted
                width: 28
                height: 28
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Text {
                objectName: "emptyText"
                width: parent.width
                text: presenter.emptyText
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 10
                color: ZarnGlassTokens.textSecondary
            }
        }

        ColumnLayout {
            id: shown
            visible: presenter.hasTorrent
            anchors.fill: parent
            spacing: 10

            // The header: the name, the short hash with its copy button, and the status.
            Column {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "torrentName"
                    width: parent.width
                    text: presenter.name
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    font.bold: true
                    color: ZarnGlassTokens.textPrimary
                }
                RowLayout {
                    width: parent.width
                    spacing: 6
                    Text {
                        objectName: "shortHash"
                        text: presenter.shortHash
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.family: "monospace"
                        color: ZarnGlassTokens.textMuted
                    }
                    ZarnSymbolButton {
                        objectName: "copyHash"
                        symbol: "doc.on.doc"
                        symbolSize: 10
                        symbolColor: root.accent
                        Accessible.name: "Copy info hash"
                        onClicked: root.commands.copyInfoHashID(root.torrentID)
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "statusLabel"
                        text: presenter.statusLabel
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: root.accent
                    }
                }
            }

            // The tab picker: four pills sharing the row.
            RowLayout {
                objectName: "tabPicker"
                Layout.fillWidth: true
                spacing: 4
                InspectorTabPill {
                    objectName: "tabPill0"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    title: presenter.tabTitles[0] ?? ""
                    selected: root.viewModel.transfers.inspectorTab === TorrentTransferList.InspectorTab.Overview
                    onClicked: root.viewModel.transfers.inspectorTab = TorrentTransferList.InspectorTab.Overview
                }
                InspectorTabPill {
                    objectName: "tabPill1"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    title: presenter.tabTitles[1] ?? ""
                    selected: root.viewModel.transfers.inspectorTab === TorrentTransferList.InspectorTab.Files
                    onClicked: root.viewModel.transfers.inspectorTab = TorrentTransferList.InspectorTab.Files
                }
                InspectorTabPill {
                    objectName: "tabPill2"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    title: presenter.tabTitles[2] ?? ""
                    selected: root.viewModel.transfers.inspectorTab === TorrentTransferList.InspectorTab.Peers
                    onClicked: root.viewModel.transfers.inspectorTab = TorrentTransferList.InspectorTab.Peers
                }
                InspectorTabPill {
                    objectName: "tabPill3"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    title: presenter.tabTitles[3] ?? ""
                    selected: root.viewModel.transfers.inspectorTab === TorrentTransferList.InspectorTab.Trackers
                    onClicked: root.viewModel.transfers.inspectorTab = TorrentTransferList.InspectorTab.Trackers
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: ZarnGlassTokens.borderSubtle
            }

            ScrollView {
                id: scroll
                objectName: "tabScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                ScrollBar.vertical.policy: ScrollBar.AsNeeded
                clip: true

                // Each tab is made from its file, so its types load when it is first shown.
                Loader {
                    id: tabLoader
                    objectName: "tabLoader"
                    width: scroll.availableWidth
                    readonly property bool wanted: presenter.hasTorrent
                    readonly property string tabFile: {
                        switch (root.viewModel.transfers.inspectorTab) {
                        case TorrentTransferList.InspectorTab.Files: return "InspectorFilesTab.qml"
                        case TorrentTransferList.InspectorTab.Peers: return "InspectorPeersTab.qml"
                        case TorrentTransferList.InspectorTab.Trackers: return "InspectorTrackersTab.qml"
                        default: return "InspectorOverviewTab.qml"
                        }
                    }
                    function present(): void {
                        if (!wanted) {
                            source = ""
                            return
                        }
                        const made = { presenter: root.presenter }
                        if (tabFile === "InspectorOverviewTab.qml") made.viewModel = root.viewModel
                        setSource(Qt.resolvedUrl(tabFile), made)
                    }
                    onWantedChanged: present()
                    onTabFileChanged: present()
                    Component.onCompleted: present()
                    onLoaded: {
                        const tab = tabLoader.item
                        tab.actions = Qt.binding(() => root.actions)
                        if ("commands" in tab)
                            tab.commands = Qt.binding(() => root.commands)
                        tab.accent = Qt.binding(() => root.accent)
                        if ("inputState" in tab)
                            tab.inputState = inputState
                        // A tab that scrolls its own list (the files) takes the pane's height.
                        if ("viewportHeight" in tab)
                            tab.viewportHeight = Qt.binding(() => scroll.availableHeight)
                    }
                }
            }
        }
    }
}
