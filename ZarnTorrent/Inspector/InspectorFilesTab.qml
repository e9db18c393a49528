pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent

// The Files tab: the search row (from four files), the bulk buttons, the All /
// Remaining switch and one card per shown file.
Column {
    id: root
    property InspectorPresenter presenter
    property InspectorInputState inputState
    property var actions
    property color accent: ZarnProductPalette.accentColor("deepEmerald")
    readonly property var tab: root.presenter ? root.presenter.filesTab : ({})
    readonly property string torrentID: root.presenter ? root.presenter.torrentID : ""

    spacing: 8

    Text {
        objectName: "noFileList"
        visible: !(root.tab.hasFileList ?? false)
        width: root.width
        topPadding: 12
        bottomPadding: 12
        text: root.tab.noFileListText ?? ""
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 10
        color: ZarnGlassTokens.textSecondary
    }

    // The search row.
    Item {
        objectName: "searchRow"
        visible: root.tab.showsSearchRow ?? false
        width: root.width
        implicitHeight: searchField.implicitHeight + 10
        ZarnContinuousShape { anchors.fill: parent; radius: 7; fillColor: ZarnGlassTokens.surface2 }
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
                placeholderText: root.tab.searchPlaceholder ?? ""
                placeholderTextColor: ZarnGlassTokens.textMuted
                text: root.inputState ? root.inputState.fileSearchQuery : ""
                Accessible.name: placeholderText
                onTextEdited: root.inputState.fileSearchQuery = text
            }
            ZarnSymbolButton {
                objectName: "clearSearch"
                visible: root.tab.showsClearButton ?? false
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
        visible: root.tab.hasFileList ?? false
        spacing: 6
        ZarnGlassButtonStyle {
            objectName: "downloadAll"
            text: root.tab.downloadAllText ?? ""
            fontSize: 10.5
            Accessible.name: text
            onClicked: root.actions?.setAllFilePrioritiesID(root.torrentID, 2)
        }
        ZarnGlassButtonStyle {
            objectName: "skipAll"
            text: root.tab.skipAllText ?? ""
            fontSize: 10.5
            Accessible.name: text
            onClicked: root.actions?.setAllFilePrioritiesID(root.torrentID, 0)
        }
    }

    // All / Remaining.
    RowLayout {
        visible: root.tab.hasFileList ?? false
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
                title: remaining ? (root.tab.remainingSegmentText ?? "") : (root.tab.allSegmentText ?? "")
                selected: (root.tab.remainingOnly ?? false) === remaining
                topPadding: 4
                bottomPadding: 4
                contentItem: Text {
                    text: segment.title
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 11
                    font.weight: segment.selected ? Font.Bold : Font.Medium
                    color: !segment.selected ? ZarnGlassTokens.textSecondary
                                            : (segment.remaining ? (root.tab.statusColor ?? ZarnGlassTokens.textPrimary)
                                                                : ZarnGlassTokens.textPrimary)
                }
                onClicked: root.inputState.showOnlyRemainingFiles = remaining
            }
        }
    }

    Text {
        objectName: "filesEmpty"
        visible: root.tab.showsEmptyText ?? false
        topPadding: 10
        bottomPadding: 10
        text: root.tab.emptyText ?? ""
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: ZarnGlassTokens.success
    }

    Repeater {
        objectName: "fileCards"
        model: root.presenter ? root.presenter.files : null
        InspectorFileCard {
            width: root.width
            presenter: root.presenter
            actions: root.actions
            accent: root.accent
            torrentID: root.torrentID
            tab: root.tab
        }
    }
}
