pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Discover

// The Discover page: the curated catalogue, streamed multi-provider search, filters and
// result cards. Every decision is the presenter's; this file lays out and forwards clicks.
ZarnGlassCard {
    id: page
    objectName: "discoverPage"
    required property TorrentViewModel viewModel
    readonly property DiscoverPagePresenter presenter: pagePresenter
    readonly property color accent: pagePresenter.accent
    readonly property discoverPageTexts texts: pagePresenter.texts
    readonly property var search: viewModel.search

    padding: 14
    cornerRadius: 14

    DiscoverPagePresenter {
        id: pagePresenter
        viewModel: page.viewModel
    }
    Component.onCompleted: pagePresenter.appeared()
    onVisibleChanged: if (visible) pagePresenter.appeared()


    // The content is shown at once anyway, so its ids cost nothing.
    // qmllint disable deferred-property-id
    contentItem: ColumnLayout {
    // qmllint enable deferred-property-id
        spacing: 10

        // Header row.
        RowLayout {
            objectName: "headerRow"
            spacing: 8
            Layout.fillWidth: true
            ZarnSymbol { name: "sparkle.magnifyingglass"; color: page.accent; width: 15; height: 15 }
            Text {
                text: page.texts.title; textFormat: Text.PlainText
                color: page.accent; font.pixelSize: 13; font.weight: Font.Bold
            }
            Item {
                objectName: "catalogSyncStatusBadge"
                implicitWidth: badgeRow.implicitWidth + 16
                implicitHeight: badgeRow.implicitHeight + 6
                ToolTip.visible: badgeHover.hovered
                ToolTip.text: pagePresenter.badgeTooltip
                HoverHandler { id: badgeHover }
                ZarnContinuousShape { anchors.fill: parent; capsule: true; fillColor: ZarnGlassTokens.surface2 }
                Row {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 5
                    Rectangle {
                        objectName: "badgeDot"
                        width: 6; height: 6; radius: 3; color: pagePresenter.badgeDotColor
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "badgeText"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: pagePresenter.badgeText; textFormat: Text.PlainText
                        font.pixelSize: 10; font.weight: Font.DemiBold; font.family: "DejaVu Sans Mono"
                        color: ZarnGlassTokens.textSecondary
                    }
                }
            }
            WorkspacePill {
                objectName: "proxyCapsule"
                visible: pagePresenter.proxyText !== ""
                text: page.texts.via + pagePresenter.proxyText
                color: ZarnGlassTokens.accentCyan
                monospaced: true; weight: Font.Bold; horizontalPadding: 7; verticalPadding: 2.5
            }
            Item { Layout.fillWidth: true }
            InspectorBusyButton {
                objectName: "syncButton"
                busy: page.search.isSyncingCatalog
                enabled: !busy
                symbol: "arrow.triangle.2.circlepath"
                text: busy ? page.texts.syncing : page.texts.sync
                ToolTip.visible: hovered
                ToolTip.text: page.texts.syncTooltip
                ToolTip.delay: 500
                onClicked: page.search.syncDiscoverCatalogNow(true)
            }
            Switch {
                objectName: "liveSwitch"
                text: page.texts.live
                font.pixelSize: 10
                checked: page.search.searchAsYouType
                onToggled: page.search.searchAsYouType = checked
            }
            WorkspaceGlassButton {
                objectName: "pluginsButton"
                symbol: "puzzlepiece.extension.fill"; symbolColor: ZarnGlassTokens.accentViolet
                text: pagePresenter.pluginsButtonText
                onClicked: pagePresenter.openPluginsHub()
            }
            WorkspaceGlassButton {
                objectName: "addEngineButton"
                symbol: "plus.circle.fill"
                text: page.texts.addEngine
                onClicked: page.viewModel.sheet(TorrentViewModel.AddSearchProviderSheet).presented = true
            }
        }

        ActionFeedbackBanner {
            objectName: "catalogSyncBanner"
            visible: page.search.catalogSyncFeedback.present
            Layout.fillWidth: true
            snapshot: page.search.catalogSyncFeedback
            accent: page.accent
            dismissible: true
            onDismissed: page.search.dismissCatalogSyncFeedback()
        }

        // Search bar.
        RowLayout {
            objectName: "searchInputBar"
            spacing: 8
            Layout.fillWidth: true
            Item {
                Layout.fillWidth: true
                implicitHeight: fieldRow.implicitHeight + 16
                ZarnContinuousShape {
                    anchors.fill: parent; radius: 10; fillColor: ZarnControlColors.fieldFill
                    strokeWidth: 1
                    strokeColor: page.search.isSearching ? Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.55)
                                                         : ZarnGlassTokens.borderSubtle
                }
                RowLayout {
                    id: fieldRow
                    anchors.fill: parent; anchors.leftMargin: 11; anchors.rightMargin: 11
                    spacing: 7
                    ZarnSymbol {
                        name: page.search.isSearching ? "rays" : "magnifyingglass"
                        color: page.accent; width: 13; height: 13
                    }
                    TextField {
                        id: queryField
                        objectName: "queryField"
                        Layout.fillWidth: true
                        background: null
                        color: ZarnGlassTokens.textPrimary
                        font.pixelSize: 13
                        placeholderText: page.texts.placeholder
                        Accessible.name: page.texts.placeholder
                        placeholderTextColor: ZarnControlColors.placeholder
                        text: page.search.discoverQuery
                        onTextEdited: {
                            page.search.discoverQuery = text
                            page.search.handleDiscoverQueryTyping()
                        }
                        onAccepted: page.search.runDiscoverSearch(true)
                    }
                    AbstractButton {
                        // The screen reader's "Press" clicks it, as a pointer would.
                        Accessible.onPressAction: clicked()
                        objectName: "clearQueryButton"
                        visible: page.search.discoverQuery !== ""
                        implicitWidth: 14; implicitHeight: 14
                        Accessible.name: "Clear"
                        contentItem: ZarnSymbol { name: "xmark.circle.fill"; color: ZarnGlassTokens.textMuted }
                        onClicked: pagePresenter.clearQuery()
                    }
                }
            }
            WorkspaceGlassButton {
                objectName: "stopButton"
                visible: page.search.isSearching
                symbol: "stop.fill"; text: page.texts.stop
                onClicked: page.search.cancelDiscoverSearch()
            }
            WorkspacePrimaryButton {
                objectName: "searchButton"
                visible: !page.search.isSearching
                symbol: "magnifyingglass"; text: page.texts.search
                onClicked: page.search.runDiscoverSearch(true)
            }
        }

        // Category strip.
        Flickable {
            objectName: "categoryBrowseStrip"
            Layout.fillWidth: true
            implicitHeight: categoryRow.implicitHeight
            contentWidth: categoryRow.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Row {
                id: categoryRow
                spacing: 6
                Repeater {
                    model: [{ "title": page.texts.all, "symbol": "square.grid.2x2.fill", "category": -1 },
                            { "title": pagePresenter.categoryLabels[1], "symbol": "folder.fill", "category": 0 },
                            { "title": pagePresenter.categoryLabels[2], "symbol": "film.fill", "category": 1 },
                            { "title": pagePresenter.categoryLabels[3], "symbol": "music.note", "category": 2 },
                            { "title": pagePresenter.categoryLabels[4], "symbol": "app.badge.fill", "category": 3 },
                            { "title": pagePresenter.categoryLabels[5], "symbol": "opticaldisc.fill", "category": 4 },
                            { "title": pagePresenter.categoryLabels[6], "symbol": "doc.text.fill", "category": 5 },
                            { "title": pagePresenter.categoryLabels[7], "symbol": "gamecontroller.fill", "category": 6 }]
                    DiscoverChip {
                        required property var modelData
                        objectName: "categoryBrowsePill"
                        text: modelData.title
                        symbol: modelData.symbol
                        symbolColor: textColor
                        selected: page.search.searchCategory === modelData.category
                        textColor: selected ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textSecondary
                        fill: selected ? Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.24) : ZarnGlassTokens.surface1
                        stroke: selected ? Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.65) : ZarnGlassTokens.borderSubtle
                        onClicked: pagePresenter.selectCategory(modelData.category)
                    }
                }
            }
        }

        // History and featured topics.
        Flickable {
            objectName: "historyAndTopicChips"
            Layout.fillWidth: true
            implicitHeight: chipRow.implicitHeight
            contentWidth: chipRow.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Row {
                id: chipRow
                spacing: 6
                ZarnSymbol {
                    visible: pagePresenter.historyChips.count > 0
                    name: "clock.arrow.circlepath"; color: ZarnGlassTokens.textMuted; width: 10; height: 10
                    anchors.verticalCenter: parent.verticalCenter
                }
                Repeater {
                    model: pagePresenter.historyChips
                    DiscoverChip {
                        required property string query
                        objectName: "historyChip"
                        text: query
                        fontSize: 10
                        horizontalPadding: 8; verticalPadding: 3.5
                        textColor: ZarnGlassTokens.textPrimary
                        fill: Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.14)
                        onClicked: pagePresenter.searchChip(query, false)
                    }
                }
                AbstractButton {
                    Accessible.onPressAction: clicked()
                    objectName: "clearHistoryButton"
                    visible: pagePresenter.historyChips.count > 0
                    implicitWidth: 12; implicitHeight: 12
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.name: page.texts.clearHistory
                    ToolTip.visible: hovered
                    ToolTip.text: page.texts.clearHistory
                    contentItem: ZarnSymbol { name: "trash"; color: ZarnGlassTokens.textMuted }
                    onClicked: page.search.clearSearchHistory()
                }
                Rectangle {
                    visible: pagePresenter.historyChips.count > 0
                    width: 1; height: 12; color: ZarnGlassTokens.borderSubtle
                    anchors.verticalCenter: parent.verticalCenter
                }
                Repeater {
                    model: page.search.featuredTopics
                    DiscoverChip {
                        required property string label
                        required symbol
                        required property string query
                        objectName: "topicChip"
                        text: label
                        symbolColor: page.accent
                        fontSize: 10
                        horizontalPadding: 8; verticalPadding: 3.5
                        onClicked: pagePresenter.searchChip(query, true)
                    }
                }
            }
        }

        // Provider ribbon.
        RowLayout {
            objectName: "providerStatusRibbon"
            spacing: 7
            Layout.fillWidth: true
            DiscoverChip {
                objectName: "switchAllButton"
                text: pagePresenter.switchAllCount
                symbol: pagePresenter.switchAllSymbol
                symbolColor: page.accent
                textColor: ZarnGlassTokens.textPrimary
                fill: ZarnGlassTokens.surface2
                fontSize: 10
                horizontalPadding: 8
                tooltip: page.texts.toggleAll
                onClicked: pagePresenter.switchAllProviders()
            }
            ListView {
                objectName: "providerChips"
                Layout.fillWidth: true
                implicitHeight: 24
                orientation: ListView.Horizontal
                spacing: 7
                clip: true
                model: pagePresenter.chips
                delegate: Item {
                    id: chipItem
                    required property string id
                    required property string name
                    required property bool isPluginEngine
                    required property bool isEnabled
                    required property bool isCustom
                    required property bool searching
                    required property color dotColor
                    required property string phaseText
                    required property bool phaseFailed
                    required property string helpText
                    readonly property color violet: ZarnGlassTokens.accentViolet
                    objectName: isPluginEngine ? "pluginEngineChip" : "providerChip"
                    Accessible.role: Accessible.Button
                    Accessible.name: name
                    implicitWidth: chipRow2.implicitWidth + 18
                    implicitHeight: 22
                    ToolTip.visible: chipHover.hovered
                    ToolTip.text: helpText
                    HoverHandler { id: chipHover }
                    ZarnContinuousShape {
                        anchors.fill: parent; capsule: true; strokeWidth: 1
                        fillColor: chipItem.isPluginEngine ? Qt.rgba(chipItem.violet.r, chipItem.violet.g, chipItem.violet.b, 0.14)
                                   : chipItem.isEnabled ? ZarnGlassTokens.surface2
                                   : Qt.rgba(ZarnGlassTokens.surface1.r, ZarnGlassTokens.surface1.g, ZarnGlassTokens.surface1.b, 0.6)
                        strokeColor: chipItem.isPluginEngine ? Qt.rgba(chipItem.violet.r, chipItem.violet.g, chipItem.violet.b, 0.45)
                                     : chipItem.isEnabled ? Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.35)
                                     : ZarnGlassTokens.borderSubtle
                    }
                    TapHandler {
                        onTapped: chipItem.isPluginEngine ? pagePresenter.openPluginsHub()
                                                          : page.search.toggleSearchProvider(chipItem.id, !chipItem.isEnabled)
                    }
                    Row {
                        id: chipRow2
                        anchors.centerIn: parent
                        spacing: 5
                        Item {
                            width: chipItem.searching ? 10 : 6; height: width
                            anchors.verticalCenter: parent.verticalCenter
                            BusyIndicator { anchors.fill: parent; visible: chipItem.searching; running: visible }
                            Rectangle {
                                visible: !chipItem.searching
                                anchors.fill: parent; radius: width / 2
                                color: chipItem.dotColor
                                opacity: chipItem.isEnabled ? 1 : 0.5
                            }
                        }
                        ZarnSymbol {
                            visible: chipItem.isPluginEngine
                            name: "puzzlepiece.extension.fill"; color: chipItem.violet; width: 9; height: 9
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: chipItem.name; textFormat: Text.PlainText
                            font.pixelSize: 10; font.weight: Font.DemiBold
                            color: chipItem.isEnabled || chipItem.isPluginEngine ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textMuted
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            visible: chipItem.phaseText !== ""
                            text: chipItem.phaseText; textFormat: Text.PlainText
                            font.pixelSize: 10; font.family: "DejaVu Sans Mono"
                            color: chipItem.phaseFailed ? ZarnGlassTokens.danger : chipItem.isPluginEngine ? chipItem.violet : page.accent
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        AbstractButton {
                            Accessible.onPressAction: clicked()
                            objectName: "removeProviderButton"
                            visible: chipItem.isCustom
                            implicitWidth: 9; implicitHeight: 9
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.name: page.texts.removeEngine
                            ToolTip.visible: hovered
                            ToolTip.text: page.texts.removeEngine
                            contentItem: ZarnSymbol { name: "xmark"; color: ZarnGlassTokens.textMuted }
                            onClicked: page.search.removeCustomSearchProvider(chipItem.id)
                        }
                    }
                }
            }
        }

        // Filter ribbon.
        RowLayout {
            objectName: "dynamicFilterRibbon"
            spacing: 8
            Layout.fillWidth: true
            ComboBox {
                objectName: "categoryPicker"
                // As wide as its longest choice, in either language.
                implicitContentWidthPolicy: ComboBox.WidestText
                model: pagePresenter.categoryLabels
                currentIndex: page.search.searchCategory + 1
                onActivated: index => page.search.searchCategory = index - 1
            }
            ComboBox {
                objectName: "sortPicker"
                // As wide as its longest choice, in either language.
                implicitContentWidthPolicy: ComboBox.WidestText
                model: pagePresenter.sortLabels
                currentIndex: page.search.searchSortBy
                onActivated: index => page.search.searchSortBy = index
            }
            ComboBox {
                objectName: "qualityPicker"
                // As wide as its longest choice, in either language.
                implicitContentWidthPolicy: ComboBox.WidestText
                model: [page.texts.anyQuality, ...pagePresenter.qualityChoices]
                currentIndex: page.search.searchQualityFilter === "" ? 0 : pagePresenter.qualityChoices.indexOf(page.search.searchQualityFilter) + 1
                onActivated: index => page.search.searchQualityFilter = index === 0 ? "" : pagePresenter.qualityChoices[index - 1]
            }
            ComboBox {
                objectName: "seedersPicker"
                // As wide as its longest choice, in either language.
                implicitContentWidthPolicy: ComboBox.WidestText
                model: pagePresenter.seederChoiceLabels
                currentIndex: pagePresenter.seederChoiceIndex(page.search.searchMinSeeders)
                onActivated: index => page.search.searchMinSeeders = pagePresenter.seederChoiceValue(index)
            }
            CheckBox {
                objectName: "magnetCheckBox"
                text: page.texts.magnet
                font.pixelSize: 10
                checked: page.search.searchMagnetOnly
                onToggled: page.search.searchMagnetOnly = checked
            }
            CheckBox {
                objectName: "dedupCheckBox"
                text: page.texts.dedup
                font.pixelSize: 10
                checked: page.search.searchDeduplicate
                onToggled: page.search.searchDeduplicate = checked
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "resultCount"
                text: pagePresenter.resultCountText; textFormat: Text.PlainText
                font.pixelSize: 10; font.weight: Font.DemiBold
                color: ZarnGlassTokens.textSecondary
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: ZarnGlassTokens.borderSubtle }

        // Results.
        Item {
            objectName: "resultsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Column {
                objectName: "resultsEmptyState"
                visible: pagePresenter.cards.count === 0
                anchors.centerIn: parent
                spacing: 10
                ZarnSymbol {
                    name: page.search.isSearching ? "sparkle.magnifyingglass" : "tray"
                    color: Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.8)
                    width: 30; height: 30
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Text {
                    objectName: "emptyText"
                    width: Math.min(420, page.width - 40)
                    text: page.search.isSearching ? page.texts.streaming : page.texts.noMatch
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 11
                    color: ZarnGlassTokens.textSecondary
                }
            }
            ListView {
                id: resultsView
                objectName: "resultsView"
                visible: pagePresenter.cards.count > 0
                anchors.fill: parent
                clip: true
                spacing: 8
                model: pagePresenter.cards
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                delegate: DiscoverResultCard {
                    width: resultsView.width - 12
                    host: page
                }
            }
        }
    }
}
