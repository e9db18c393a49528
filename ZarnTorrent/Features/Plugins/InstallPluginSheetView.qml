import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Plugins

// The install-plug-in sheet's content: a package from disk, a direct URL or a starter
// template (package tab), or a community registry feed (registry tab), and the last
// result under either. A package another program opened waits on top for a yes.
Item {
    id: root
    required property TorrentViewModel viewModel
    readonly property InstallPluginSheetModel form: sheetForm
    readonly property color accent: ZarnProductPalette.accentColor("deepEmerald")
    readonly property color violet: Qt.rgba(169 / 255, 139 / 255, 1, 1)

    signal dismiss()

    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, viewModel.language) }

    implicitWidth: 620
    implicitHeight: 500

    InstallPluginSheetModel {
        id: sheetForm
        viewModel: root.viewModel
        pendingPackage: root.viewModel.intake.pendingPluginPackage
        onDismissRequested: root.dismiss()
    }

    ZarnGroundBackground {
        anchors.fill: parent
        palette: "deepEmerald"
    }

    Column {
        id: column
        x: 18
        y: 18
        width: root.width - 36
        height: root.height - 36
        spacing: 12

        Item {
            id: header
            width: parent.width
            height: 24
            ZarnLabel {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                symbol: "shippingbox.and.arrow.backward.fill"
                text: root.t("Install Third-Party Plugin", "3. Parti Eklenti Kur")
                headline: true
                color: root.accent
            }
            ZarnSegmentedControl {
                objectName: "tabSwitch"
                anchors.right: closeButton.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 240
                options: [
                    { value: "direct", text: root.t("Package / URL", "Paket / URL") },
                    { value: "registry", text: root.t("Registry Feed", "Topluluk Kataloğu") }
                ]
                value: sheetForm.selectedTab === InstallPluginSheetModel.Registry ? "registry" : "direct"
                onPicked: value => sheetForm.selectedTab = value === "registry" ? InstallPluginSheetModel.Registry
                                                                               : InstallPluginSheetModel.Direct
            }
            ZarnSymbolButton {
                id: closeButton
                objectName: "closeButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                symbol: "xmark.circle.fill"
                symbolSize: 16
                symbolColor: ZarnGlassTokens.textMuted
                Accessible.name: root.t("Close", "Kapat")
                onClicked: root.dismiss()
            }
        }

        // A package handed over by another program: nothing is installed before this yes.
        SheetCard {
            id: pendingCard
            objectName: "pendingPackageCard"
            visible: sheetForm.pendingPackage !== ""
            width: parent.width
            padding: 12
            cornerRadius: 11
            rowSpacing: 8
            ZarnLabel {
                symbol: "exclamationmark.triangle.fill"
                text: root.t("Install this plugin package?", "Bu eklenti paketi kurulsun mu?")
                color: ZarnGlassTokens.warning
            }
            Text {
                objectName: "pendingPackageName"
                width: parent.width
                text: sheetForm.pendingPackageName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                color: ZarnGlassTokens.textPrimary
                font.pixelSize: 12
                font.bold: true
            }
            Text {
                width: parent.width
                text: root.t("Another program opened this package. Plugins can run code: install it only if you trust where it came from.",
                             "Bu paketi başka bir program açtı. Eklentiler kod çalıştırabilir: yalnızca kaynağına güveniyorsanız kurun.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: ZarnGlassTokens.textSecondary
                font.pixelSize: 11
            }
            Row {
                spacing: 8
                ZarnGlassButtonStyle {
                    objectName: "pendingCancelButton"
                    text: root.t("Cancel", "İptal")
                    Accessible.name: text
                    fontSize: 11
                    onClicked: root.viewModel.intake.cancelPendingPluginPackage()
                }
                SheetPrimaryButton {
                    objectName: "pendingInstallButton"
                    symbol: "arrow.down.circle.fill"
                    text: root.t("Install", "Kur")
                    onClicked: root.viewModel.intake.confirmPendingPluginPackage()
                }
            }
        }

        Loader {
            id: tabBody
            objectName: "tabBody"
            width: parent.width
            height: parent.height - header.height - parent.spacing
                    - (statusLine.visible ? statusLine.height + parent.spacing : 0)
                    - (pendingCard.visible ? pendingCard.height + parent.spacing : 0)
            sourceComponent: sheetForm.selectedTab === InstallPluginSheetModel.Registry ? registryTab : directTab
        }

        Text {
            id: statusLine
            objectName: "statusLine"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            visible: sheetForm.hasStatus
            width: parent.width
            text: sheetForm.statusMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            color: sheetForm.isError ? ZarnGlassTokens.danger : ZarnGlassTokens.success
            font.pixelSize: 11
            font.family: "monospace"
        }
    }

    // The two tabs are made only by this view's own loader above, so the view's ids are
    // in reach; the linter cannot know that of a component.
    // qmllint disable unqualified
    Component {
        id: directTab
        Flickable {
            objectName: "directTab"
            contentWidth: width
            contentHeight: directColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: directColumn
                width: parent.width
                spacing: 12

                // Card 1: a package, script or folder from disk.
                SheetCard {
                    width: parent.width
                    padding: 12
                    cornerRadius: 11
                    Item {
                        width: parent.width
                        height: Math.max(fileHint.implicitHeight, chooseButton.implicitHeight)
                        ZarnSymbol {
                            id: trayIcon
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: 20
                            height: 20
                            name: "tray.and.arrow.down.fill"
                            color: root.accent
                        }
                        Column {
                            id: fileHint
                            anchors.left: trayIcon.right
                            anchors.leftMargin: 12
                            anchors.right: chooseButton.left
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 3
                            Text {
                                text: root.t("Install from File or Folder", "Dosya veya Klasörden Kur")
                                textFormat: Text.PlainText
                                color: ZarnGlassTokens.textPrimary
                                font.pixelSize: 12
                                font.bold: true
                            }
                            Text {
                                width: parent.width
                                text: root.t("Pick a .zarnplugin package, .zip archive, qBittorrent .py search plugin, folder, or plugin.json — or drag & drop it onto ZarnTorrent.",
                                             ".zarnplugin paketi, .zip arşivi, qBittorrent .py arama eklentisi, klasör veya plugin.json seçin — ya da doğrudan ZarnTorrent üzerine sürükleyin.")
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: ZarnGlassTokens.textSecondary
                                font.pixelSize: 11
                            }
                        }
                        SheetPrimaryButton {
                            id: chooseButton
                            objectName: "chooseButton"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "folder.badge.plus"
                            text: root.t("Choose…", "Seç…")
                            // The sheet goes first; the open panel belongs to the plug-ins view model.
                            onClicked: {
                                const plugins = sheetForm.plugins
                                root.dismiss()
                                plugins.pickAndInstallLocalPlugin()
                            }
                        }
                    }
                }

                // Card 2: a package from a direct URL, optionally pinned to its digest.
                SheetCard {
                    width: parent.width
                    padding: 12
                    cornerRadius: 11
                    rowSpacing: 8
                    Text {
                        text: root.t("Install from Direct URL (.zarnplugin / .zip)", "Doğrudan URL'den Kur (.zarnplugin / .zip)")
                        textFormat: Text.PlainText
                        color: ZarnGlassTokens.textPrimary
                        font.pixelSize: 12
                        font.bold: true
                    }
                    Row {
                        width: parent.width
                        spacing: 8
                        SheetTextField {
                            objectName: "remoteURLField"
                            width: parent.width - installButton.width - 8
                            anchors.verticalCenter: parent.verticalCenter
                            horizontalPadding: 10
                            verticalPadding: 7
                            font.pixelSize: 11
                            font.family: "monospace"
                            text: sheetForm.remoteURL
                            placeholder: "https://plugins.example.com/releases/my-plugin-v1.0.0.zarnplugin"
                            Accessible.name: root.t("Package URL", "Paket adresi")
                            onTextEdited: sheetForm.remoteURL = text
                        }
                        SheetPrimaryButton {
                            id: installButton
                            objectName: "installButton"
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "arrow.down.circle.fill"
                            text: root.t("Install", "Kur")
                            busy: sheetForm.isInstalling
                            enabled: sheetForm.canInstallDirect
                            onClicked: sheetForm.installFromURL()
                        }
                    }
                    SheetTextField {
                        objectName: "sha256Field"
                        width: parent.width
                        horizontalPadding: 10
                        verticalPadding: 6
                        cornerRadius: 7
                        font.pixelSize: 10
                        font.family: "monospace"
                        text: sheetForm.expectedSHA256
                        placeholder: root.t("Optional SHA-256 checksum to verify before unpacking",
                                            "Opsiyonel SHA-256 özeti (açmadan önce doğrulamak için)")
                        Accessible.name: "SHA-256"
                        onTextEdited: sheetForm.expectedSHA256 = text
                    }
                }

                // Card 3: starter plug-ins written into the plug-ins folder.
                SheetCard {
                    width: parent.width
                    padding: 12
                    cornerRadius: 11
                    rowSpacing: 8
                    ZarnLabel {
                        symbol: "hammer.fill"
                        text: root.t("Build Your Own Plugin (SDK v2 Templates)", "Kendi Eklentini Yaz (SDK v2 Şablonları)")
                        color: root.violet
                    }
                    Text {
                        width: parent.width
                        text: root.t("Generate a ready-to-run starter plugin in Python 3, Bash, or declarative JSON right inside your Plugins folder with automatic hot-reload.",
                                     "Eklenti klasörünüzde otomatik hot-reload destekli hazır Python 3, Bash veya kodsuz JSON başlangıç eklentisi oluşturun.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: ZarnGlassTokens.textSecondary
                        font.pixelSize: 11
                    }
                    Grid {
                        objectName: "templateGrid"
                        width: parent.width
                        columns: 2
                        rowSpacing: 8
                        columnSpacing: 8
                        Repeater {
                            model: [
                                { kind: TorrentPluginsModel.PythonSearch, symbol: "chevron.left.forwardslash.chevron.right" },
                                { kind: TorrentPluginsModel.JsonAPISearch, symbol: "curlybraces.square.fill" },
                                { kind: TorrentPluginsModel.ShellAutomation, symbol: "terminal.fill" },
                                { kind: TorrentPluginsModel.TrackerPack, symbol: "antenna.radiowaves.left.and.right" },
                                { kind: TorrentPluginsModel.ProxyPreset, symbol: "network.badge.shield.half.filled" }
                            ]
                            delegate: AbstractButton {
                                id: templateButton
                                required property var modelData
                                required property int index
                                readonly property string label: sheetForm.templateLabels[index] ?? ""
                                objectName: "templateButton" + index
                                width: (parent.width - 8) / 2
                                leftPadding: 9
                                rightPadding: 9
                                topPadding: 6
                                bottomPadding: 6
                                text: label
                                Accessible.name: label
                                background: ZarnContinuousShape {
                                    radius: 8
                                    fillColor: ZarnGlassTokens.surface2
                                }
                                contentItem: Row {
                                    spacing: 6
                                    ZarnSymbol {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 12
                                        height: 12
                                        name: templateButton.modelData.symbol
                                        color: root.accent
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: templateButton.availableWidth - 18
                                        text: templateButton.label
                                        textFormat: Text.PlainText
                                        maximumLineCount: 1
                                        elide: Text.ElideRight
                                        color: ZarnGlassTokens.textPrimary
                                        font.pixelSize: 11
                                        font.weight: Font.Medium
                                    }
                                }
                                onClicked: {
                                    sheetForm.plugins.createTemplateExternalPlugin(modelData.kind)
                                    root.dismiss()
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: registryTab
        Column {
            objectName: "registryTab"
            spacing: 10

            SheetCard {
                width: parent.width
                padding: 12
                cornerRadius: 11
                rowSpacing: 8
                Text {
                    text: root.t("Load Any Community Registry Feed (registry.json)",
                                 "Herhangi Bir Topluluk Kataloğunu Yükle (registry.json)")
                    textFormat: Text.PlainText
                    color: ZarnGlassTokens.textPrimary
                    font.pixelSize: 12
                    font.bold: true
                }
                Text {
                    width: parent.width
                    text: root.t("Point to any HTTPS registry.json catalog hosted by third-party developers to browse, verify SHA-256 checksums, and install or upgrade plugins in one click.",
                                 "3. parti geliştiricilerin yayınladığı herhangi bir HTTPS registry.json kataloğunu yükleyip SHA-256 doğrulamasıyla tek tıkla eklenti kurun veya güncelleyin.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ZarnGlassTokens.textSecondary
                    font.pixelSize: 11
                }
                Row {
                    width: parent.width
                    spacing: 8
                    SheetTextField {
                        objectName: "registryURLField"
                        width: parent.width - loadButton.width - 8
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalPadding: 10
                        verticalPadding: 7
                        font.pixelSize: 11
                        font.family: "monospace"
                        text: sheetForm.registryURL
                        placeholder: "https://plugins.example.com/zarntorrent/registry.json"
                        Accessible.name: root.t("Registry address", "Katalog adresi")
                        onTextEdited: sheetForm.registryURL = text
                    }
                    SheetPrimaryButton {
                        id: loadButton
                        objectName: "loadFeedButton"
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "arrow.triangle.2.circlepath"
                        text: root.t("Load Feed", "Kataloğu Yükle")
                        busy: sheetForm.isFetchingRegistry
                        enabled: sheetForm.canLoadFeed
                        onClicked: sheetForm.loadFeed()
                    }
                }
            }

            Item {
                width: parent.width
                height: parent.height - y

                Column {
                    objectName: "registryEmptyState"
                    visible: !sheetForm.hasFeed
                    anchors.centerIn: parent
                    width: parent.width
                    spacing: 6
                    ZarnSymbol {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 30
                        height: 30
                        name: "square.stack.3d.down.right"
                        color: ZarnGlassTokens.textMuted
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: root.t("Paste a registry.json URL above to browse installable plugins.",
                                     "Kurulabilir eklentileri görmek için yukarıya bir registry.json adresi yapıştırın.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: ZarnGlassTokens.textSecondary
                        font.pixelSize: 11
                    }
                }

                ListView {
                    objectName: "registryList"
                    visible: sheetForm.hasFeed
                    anchors.fill: parent
                    clip: true
                    spacing: 8
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    model: sheetForm.entries
                    delegate: RegistryEntryRow {
                        width: ListView.view.width
                        sheet: sheetForm
                    }
                }
            }
        }
    }
}
