pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Plugins

// The Plug-ins page: the hub's header with the route chips, the system VPN profiles, the
// category pills and one card per plug-in. Its state lives in the presenter, made with
// the page and dropped with it.
ScrollView {
    id: page
    objectName: "pluginsPage"
    required property TorrentViewModel viewModel
    readonly property PluginsPagePresenter presenter: pagePresenter
    readonly property color accent: pagePresenter.accent
    readonly property pluginsPageTexts texts: pagePresenter.texts
    readonly property TorrentPluginsModel plugins: pagePresenter.plugins

    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    // Never needed, and unseen it would still lie over the page's bottom edge and take the
    // clicks meant for a button showing there.
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    PluginsPagePresenter {
        id: pagePresenter
        viewModel: page.viewModel
    }
    Component.onCompleted: pagePresenter.appeared()

    // A card's Export asks where the package goes; the answer (or a cancel) goes back.
    SavePanel {
        id: exportDialog
        objectName: "pluginExportDialog"
        property int request: 0
        language: page.viewModel.language
        fileType: "ZarnTorrent Plugin (*.zarnplugin)"
        extensions: [".zarnplugin", ".zip"]
        onSaved: file => page.plugins.exportPathChosen(request, file)
        onCancelled: page.plugins.exportPathChosen(request, "")
    }
    Connections {
        target: page.plugins
        function onExportSavePanelRequested(request: int, title: string, proposedName: string) {
            exportDialog.request = request
            exportDialog.title = title
            exportDialog.currentFolder = pagePresenter.downloadsFolder
            exportDialog.selectedFile = pagePresenter.downloadsFolder + "/" + encodeURIComponent(proposedName)
            exportDialog.open()
        }
    }


    Dialog {
        id: uninstallDialog
        objectName: "uninstallDialog"
        x: (page.width - width) / 2
        y: 40
        modal: true
        visible: pagePresenter.uninstallPending
        title: page.texts.uninstallTitle
        onRejected: pagePresenter.cancelUninstall()
        onClosed: if (pagePresenter.uninstallPending) pagePresenter.cancelUninstall()
        contentItem: Text {
            text: pagePresenter.uninstallMessage; textFormat: Text.PlainText
            color: ZarnGlassTokens.textPrimary
        }
        footer: DialogButtonBox {
            Button {
                // The screen reader's "Press" clicks it, as a pointer would.
                Accessible.onPressAction: clicked()
                objectName: "confirmUninstallButton"
                text: ZarnKit.controlText(page.texts.uninstallConfirm)
                Accessible.name: page.texts.uninstallConfirm
                onClicked: pagePresenter.confirmUninstall()
            }
            Button {
                Accessible.onPressAction: clicked()
                objectName: "cancelUninstallButton"
                text: ZarnKit.controlText(page.texts.cancel)
                Accessible.name: page.texts.cancel
                onClicked: pagePresenter.cancelUninstall()
            }
        }
    }

    ColumnLayout {
        width: page.availableWidth - 4
        x: 2
        spacing: 14

        // Header card.
        ZarnGlassCard {
            objectName: "headerBanner"
            Layout.fillWidth: true
            padding: 14
            cornerRadius: 14
            // The content is shown at once anyway, so its ids cost nothing.
            // qmllint disable deferred-property-id
            contentItem: ColumnLayout {
            // qmllint enable deferred-property-id
                spacing: 10
                RowLayout {
                    spacing: 8
                    ZarnSymbol { name: "puzzlepiece.extension.fill"; color: page.accent; width: 15; height: 15 }
                    Text {
                        text: page.texts.title; textFormat: Text.PlainText
                        color: page.accent; font.pixelSize: 13; font.weight: Font.Bold
                    }
                    WorkspacePill {
                        text: page.texts.hotPlug
                        color: ZarnGlassTokens.accentViolet
                        fill: Qt.rgba(color.r, color.g, color.b, 0.16)
                        fontSize: 9.5; weight: Font.Bold; horizontalPadding: 7; verticalPadding: 2.5
                    }
                    Item { Layout.fillWidth: true }
                    WorkspacePrimaryButton {
                        objectName: "installButton"
                        symbol: "plus.app.fill"; text: page.texts.install
                        onClicked: page.viewModel.sheet(TorrentViewModel.InstallPluginSheet).presented = true
                    }
                    WorkspaceGlassButton {
                        id: templateButton
                        objectName: "templateMenuButton"
                        symbol: "hammer.fill"; text: page.texts.newTemplate
                        onClicked: templateMenu.popup()
                        Menu {
                            id: templateMenu
                            Repeater {
                                model: pagePresenter.templateLabels
                                MenuItem {
                                    required property string modelData
                                    required property int index
                                    text: modelData
                                    onTriggered: page.plugins.createTemplateExternalPlugin(index)
                                }
                            }
                        }
                    }
                    InspectorBusyButton {
                        objectName: "reloadButton"
                        busy: page.plugins.isReloadingPlugins
                        enabled: !busy
                        symbol: "arrow.clockwise"
                        Accessible.name: page.texts.reload
                        ToolTip.visible: hovered
                        ToolTip.text: page.texts.reload
                        ToolTip.delay: 500
                        onClicked: page.plugins.reloadExternalPlugins()
                    }
                    WorkspaceGlassButton {
                        objectName: "folderButton"
                        symbol: "folder"; tooltip: page.texts.openFolder
                        onClicked: page.plugins.openPluginsFolderInFinder()
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: page.texts.description; textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 11; color: ZarnGlassTokens.textSecondary
                }
                RowLayout {
                    objectName: "routeRow"
                    spacing: 10
                    PluginStatusChip {
                        objectName: "proxyChip"
                        icon: "network.badge.shield.half.filled"
                        text: pagePresenter.proxyChipText; active: pagePresenter.proxyChipActive; tint: page.accent
                    }
                    PluginStatusChip {
                        objectName: "vpnChip"
                        icon: "lock.shield.fill"
                        text: pagePresenter.vpnChipText; active: pagePresenter.vpnChipActive; tint: ZarnGlassTokens.success
                    }
                    PluginStatusChip {
                        objectName: "exitIPChip"
                        visible: pagePresenter.exitIPText !== ""
                        icon: "globe"
                        text: pagePresenter.exitIPText; active: true; tint: ZarnGlassTokens.accentCyan
                    }
                    Item { Layout.fillWidth: true }
                    InspectorBusyButton {
                        objectName: "checkExitIPButton"
                        busy: page.plugins.isCheckingExitIP
                        enabled: !busy
                        symbol: "antenna.radiowaves.left.and.right"
                        text: busy ? page.texts.checkingIP : page.texts.checkExitIP
                        onClicked: page.plugins.checkPublicExitIPNow()
                    }
                }
                ActionFeedbackBanner {
                    objectName: "pluginsFeedbackBanner"
                    visible: page.plugins.actionFeedback.present
                    Layout.fillWidth: true
                    snapshot: page.plugins.actionFeedback
                    accent: page.accent
                    dismissible: true
                    onDismissed: page.plugins.dismissActionFeedback()
                }
            }
        }

        // System VPN profiles.
        ZarnGlassCard {
            objectName: "vpnQuickBar"
            visible: page.plugins.vpnServices.count > 0
            Layout.fillWidth: true
            padding: 12
            cornerRadius: 14
            // The content is shown at once anyway, so its ids cost nothing.
            // qmllint disable deferred-property-id
            contentItem: ColumnLayout {
            // qmllint enable deferred-property-id
                spacing: 8
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: page.texts.vpnProfiles; textFormat: Text.PlainText
                    font.pixelSize: 10; font.weight: Font.Bold; color: ZarnGlassTokens.textMuted
                }
                Row {
                    spacing: 8
                    Repeater {
                        model: page.plugins.vpnServices
                        Item {
                            id: vpnRow
                            required property string name
                            required property bool isConnected
                            objectName: "vpnServiceRow"
                            implicitWidth: vpnContent.implicitWidth + 20
                            implicitHeight: vpnContent.implicitHeight + 12
                            ZarnContinuousShape { anchors.fill: parent; radius: 9; fillColor: ZarnGlassTokens.surface1 }
                            Row {
                                id: vpnContent
                                anchors.centerIn: parent
                                spacing: 8
                                Rectangle {
                                    width: 7; height: 7; radius: 3.5
                                    color: vpnRow.isConnected ? ZarnGlassTokens.success : ZarnGlassTokens.textMuted
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                    text: vpnRow.name; textFormat: Text.PlainText
                                    font.pixelSize: 11; font.weight: Font.DemiBold; color: ZarnGlassTokens.textPrimary
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                WorkspaceGlassButton {
                                    objectName: "vpnToggleButton"
                                    isActive: vpnRow.isConnected
                                    text: vpnRow.isConnected ? page.texts.disconnect : page.texts.connect
                                    onClicked: page.plugins.toggleMacOSVPN(vpnRow.name, !vpnRow.isConnected)
                                }
                            }
                        }
                    }
                }
            }
        }

        // Category pills.
        RowLayout {
            objectName: "categoryFilterBar"
            spacing: 6
            Layout.fillWidth: true
            Repeater {
                model: pagePresenter.pills
                DiscoverChip {
                    required property string title
                    required property int category
                    required selected
                    objectName: "categoryPill"
                    text: title
                    fontSize: 11
                    horizontalPadding: 10; verticalPadding: 5
                    textColor: selected ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textSecondary
                    fill: selected ? ZarnGlassTokens.surface3 : ZarnGlassTokens.surface1
                    stroke: selected ? Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.6) : ZarnGlassTokens.borderSubtle
                    onClicked: pagePresenter.selectCategory(category)
                }
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "externalCount"
                visible: pagePresenter.externalCountText !== ""
                // The pills give way first: the count is never cut off.
                Layout.minimumWidth: implicitWidth
                text: pagePresenter.externalCountText; textFormat: Text.PlainText
                font.pixelSize: 10; font.family: "DejaVu Sans Mono"; color: ZarnGlassTokens.accentViolet
            }
        }

        // Plug-in cards.
        Column {
            objectName: "pluginsList"
            Layout.fillWidth: true
            spacing: 10
            Repeater {
                model: pagePresenter.cards
                PluginCard {
                    width: parent.width
                    host: page
                }
            }
        }
    }
}
