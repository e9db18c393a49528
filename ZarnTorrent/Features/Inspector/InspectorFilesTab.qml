pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent.Features.Inspector

// The Files tab: the search row (from four files), the bulk buttons, the All /
// Remaining switch and one card per shown file. The cards scroll in a list of the pane's
// height, so only those in view are made and follow the updates (a torrent may hold
// tens of thousands of files).
Item {
    id: root
    required property InspectorPresenter presenter
    property InspectorInputState inputState
    property var actions
    property color accent: ZarnProductPalette.accentColor("deepEmerald")
    readonly property inspectorFilesTab tab: root.presenter.filesTab
    readonly property string torrentID: root.presenter ? root.presenter.torrentID : ""

    // The height of the pane the tab is shown in.
    property real viewportHeight: 400

    implicitHeight: root.viewportHeight

    // The search row, the bulk buttons and the switch stay above the scrolling cards.
    Column {
        id: heading
        width: root.width
        spacing: 8
        bottomPadding: 8

        Text {
            objectName: "noFileList"
            visible: !root.tab.hasFileList
            width: root.width
            topPadding: 12
            bottomPadding: 12
            text: root.tab.noFileListText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 10
            color: ZarnGlassTokens.textSecondary
        }

        // The search row.
        Item {
            objectName: "searchRow"
            visible: root.tab.showsSearchRow
            width: root.width
            implicitHeight: searchField.implicitHeight + 10
            ZarnContinuousShape { anchors.fill: parent; radius: 7; fillColor: ZarnControlColors.fieldFill }
            RowLayout {
                x: 8
                width: parent.width - 16
                height: parent.height
                spacing: 6
                ZarnSymbol { name: "magnifyingglass"; color: ZarnGlassTokens.textMuted; width: 10; height: 10 }
                TextField {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    background: null
                    padding: 0
                    font.pixelSize: 10
                    color: ZarnGlassTokens.textPrimary
                    placeholderText: root.tab.searchPlaceholder
                    placeholderTextColor: ZarnControlColors.placeholder
                    text: root.inputState ? root.inputState.fileSearchQuery : ""
                    Accessible.name: placeholderText
                    onTextEdited: root.inputState.fileSearchQuery = text
                }
                ZarnSymbolButton {
                    objectName: "clearSearch"
                    visible: root.tab.showsClearButton
                    symbol: "xmark.circle.fill"
                    symbolSize: 10
                    symbolColor: ZarnGlassTokens.textMuted
                    Accessible.name: "Clear"
                    onClicked: root.inputState.fileSearchQuery = ""
                }
            }
        }

        // The bulk row.
        Row {
            visible: root.tab.hasFileList
            spacing: 6
            ZarnGlassButtonStyle {
                objectName: "downloadAll"
                text: root.tab.downloadAllText
                fontSize: 10.5
                Accessible.name: text
                onClicked: root.actions?.setAllFilePrioritiesID(root.torrentID, 2)
            }
            ZarnGlassButtonStyle {
                objectName: "skipAll"
                text: root.tab.skipAllText
                fontSize: 10.5
                Accessible.name: text
                onClicked: root.actions?.setAllFilePrioritiesID(root.torrentID, 0)
            }
        }

        // All / Remaining.
        RowLayout {
            visible: root.tab.hasFileList
            width: root.width
            spacing: 4
            Repeater {
                model: [false, true]
                InspectorTabPill {
                    id: segment
                    required property bool modelData
                    readonly property bool remaining: modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    objectName: remaining ? "remainingSegment" : "allSegment"
                    title: remaining ? root.tab.remainingSegmentText : root.tab.allSegmentText
                    selected: root.tab.remainingOnly === remaining
                    topPadding: 4
                    bottomPadding: 4
                    contentItem: Text {
                        text: segment.title
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 11
                        font.weight: segment.selected ? Font.Bold : Font.Medium
                        color: !segment.selected ? ZarnGlassTokens.textSecondary
                                                : (segment.remaining ? root.tab.statusColor
                                                                    : ZarnGlassTokens.textPrimary)
                    }
                    onClicked: root.inputState.showOnlyRemainingFiles = remaining
                }
            }
        }

        Text {
            objectName: "filesEmpty"
            visible: root.tab.showsEmptyText
            topPadding: 10
            bottomPadding: 10
            text: root.tab.emptyText
            textFormat: Text.PlainText
            font.pixelSize: 10
            color: ZarnGlassTokens.success
        }
    }

    ListView {
        id: cards
        objectName: "fileCards"
        anchors.top: heading.bottom
        anchors.bottom: parent.bottom
        width: root.width
        clip: true
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        model: root.presenter ? root.presenter.files : null
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        delegate: InspectorFileCard {
            width: cards.width
            presenter: root.presenter
            actions: root.actions
            accent: root.accent
            torrentID: root.torrentID
            tab: root.tab
        }
    }
}
