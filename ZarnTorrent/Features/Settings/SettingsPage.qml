pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Settings

// The settings page: seven cards over the view model's settings, each control saving at
// once. It keeps nothing of its own; the state object reads the view model on each change.
Item {
    id: page
    objectName: "settingsPage"
    required property TorrentViewModel viewModel
    property color accent: ZarnProductPalette.accentColor("deepEmerald")
    readonly property SettingsPagePresenter presenter: SettingsPagePresenter {
        viewModel: page.viewModel
        onFolderPanelRequested: (request, title) => {
            folderPanel.request = request
            folderPanel.title = title
            folderPanel.openAtStart(page.viewModel.intake)
        }
    }

    // Each time the page comes on screen the interface list is read again.
    onVisibleChanged: if (page.visible) page.presenter.pageShown()
    Component.onCompleted: if (page.visible) page.presenter.pageShown()

    // The panels, opened on request. (A panel made by a Loader from an inline component
    // never opened: the page's bound components cannot be made in the Loader's context.)
    FolderPanel {
        id: folderPanel
        objectName: "folderPanel"
        property int request: 0
        onAccepted: folderPanel.answer(folderPanel.selectedFolder)
        onRejected: folderPanel.answer("")
        function answer(url) {
            page.viewModel.directoryPicked(folderPanel.request, url)
        }
    }
    OpenPanel {
        id: blocklistPanel
        objectName: "blocklistPanel"
        nameFilters: ["Blocklists (*.p2p *.txt *.dat *.cidr)", "All files (*)"]
        onAccepted: page.presenter.settingsModel.blocklistFilePicked(blocklistPanel.selectedFile)
    }
    Connections {
        target: page.presenter.settingsModel
        function onBlocklistPickerRequested(title) {
            blocklistPanel.title = title
            blocklistPanel.open()
        }
    }

    SettingsFocusFollower {
        scrollView: scroll
    }

    ScrollView {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        Column {
            x: 2
            y: 2
            width: scroll.availableWidth - 4
            spacing: 14

            SettingsPerformanceCard {
                width: parent.width
                presenter: page.presenter
                accent: page.accent
            }
            SettingsCatalogCard {
                width: parent.width
                presenter: page.presenter
                search: page.viewModel.search
                accent: page.accent
            }
            SettingsPrivacyCard {
                width: parent.width
                presenter: page.presenter
                settingsModel: page.presenter.settingsModel
                accent: page.accent
            }
            SettingsStorageCard {
                width: parent.width
                presenter: page.presenter
                accent: page.accent
            }
            SettingsNetworkCard {
                width: parent.width
                presenter: page.presenter
                settingsModel: page.presenter.settingsModel
                accent: page.accent
            }
            SettingsBandwidthCard {
                width: parent.width
                presenter: page.presenter
                accent: page.accent
            }
            SettingsAutomationCard {
                width: parent.width
                presenter: page.presenter
                accent: page.accent
            }
            Item {
                width: 1
                height: 2
            }
        }
    }
}
