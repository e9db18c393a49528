pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Inspector

// The Trackers tab: an entry to add a tracker, the protocol pills with the reannounce
// button, its outcome banner, the boost and copy buttons, and one card per tracker.
Column {
    id: root
    required property InspectorPresenter presenter
    property InspectorInputState inputState
    property var actions
    // The commands every view of a torrent offers (TorrentCommands).
    property var commands
    property color accent: ZarnProductPalette.accentColor("deepEmerald")
    readonly property inspectorTrackersTab tab: root.presenter.trackersTab
    readonly property string torrentID: root.presenter ? root.presenter.torrentID : ""

    spacing: 8

    InspectorEntryRow {
        objectName: "trackerEntry"
        width: root.width
        text: root.inputState ? root.inputState.newTrackerURL : ""
        placeholder: root.tab.placeholder
        addEnabled: root.tab.addEnabled
        onEdited: text => root.inputState.newTrackerURL = text
        onSubmitted: {
            const url = root.inputState.takeNewTrackerURL()
            root.actions?.addTrackerID(root.torrentID, url)
        }
    }

    RowLayout {
        width: root.width
        spacing: 6
        Repeater {
            model: root.tab.pills
            ProtocolPill {
                required property var modelData
                objectName: "pill_" + modelData.name
                name: modelData.name
                active: modelData.active
                accent: root.accent
            }
        }
        Item { Layout.fillWidth: true }
        InspectorBusyButton {
            objectName: "reannounceButton"
            symbol: "arrow.triangle.2.circlepath"
            text: root.tab.reannounceLabel
            fontSize: 9.5
            busy: root.tab.announcing
            spinnerColor: root.accent
            enabled: root.tab.reannounceEnabled
            ToolTip.visible: hovered
            ToolTip.text: root.tab.reannounceTooltip
            onClicked: root.commands?.forceReannounceID(root.torrentID)
        }
    }

    ActionFeedbackBanner {
        objectName: "reannounceBanner"
        visible: root.presenter.reannounceFeedback.present
        width: root.width
        snapshot: root.presenter.reannounceFeedback
        dismissible: true
        accent: ZarnProductPalette.accentColor("deepEmerald")
        onDismissed: root.commands?.dismissFeedback(TorrentCommands.Reannounce, root.torrentID)
    }

    RowLayout {
        width: root.width
        spacing: 6
        ZarnGlassButtonStyle {
            objectName: "boostButton"
            visible: root.tab.showsBoost
            symbol: "bolt.badge.plus"
            text: root.tab.boostLabel
            fontSize: 9.5
            enabled: root.tab.boostEnabled
            Accessible.name: text
            ToolTip.visible: hovered
            ToolTip.text: root.tab.boostTooltip
            onClicked: root.commands?.boostTrackersFromCatalogID(root.torrentID)
        }
        Item { Layout.fillWidth: true; implicitHeight: 1 }
        ZarnGlassButtonStyle {
            objectName: "copyAllButton"
            visible: root.tab.showsCopy
            symbol: "doc.on.doc"
            text: root.tab.copyLabel
            fontSize: 9.5
            Accessible.name: text
            onClicked: root.actions?.copyAllTrackersID(root.torrentID)
        }
    }

    Text {
        objectName: "trackersEmpty"
        visible: root.tab.showsEmptyText
        width: root.width
        topPadding: 6
        bottomPadding: 6
        text: root.tab.emptyText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 10
        color: ZarnGlassTokens.textSecondary
    }

    Repeater {
        model: root.presenter ? root.presenter.trackers : null
        Item {
            id: card
            required property string id
            required property string url
            required property color dotColor
            required property string countsText
            required property string message
            objectName: "trackerCard_" + id
            width: root.width
            implicitHeight: cardColumn.implicitHeight + 16
            Accessible.role: Accessible.ListItem
            Accessible.name: card.url

            ZarnContinuousShape { anchors.fill: parent; radius: 8; fillColor: ZarnGlassTokens.surface1 }
            Column {
                id: cardColumn
                x: 8
                y: 8
                width: parent.width - 16
                spacing: 4
                RowLayout {
                    width: parent.width
                    spacing: 6
                    Rectangle {
                        objectName: "statusDot"
                        width: 7
                        height: 7
                        radius: 3.5
                        color: card.dotColor
                    }
                    Text {
                        objectName: "trackerURL"
                        Layout.fillWidth: true
                        Layout.rightMargin: 4
                        text: card.url
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideMiddle
                        font.pixelSize: 11
                        font.family: "monospace"
                        color: ZarnGlassTokens.textPrimary
                    }
                    ZarnSymbolButton {
                        objectName: "removeTracker"
                        symbol: "xmark.circle"
                        symbolSize: 10.5
                        symbolColor: ZarnGlassTokens.textMuted
                        Accessible.name: root.tab.removeTooltip
                        ToolTip.visible: hovered
                        ToolTip.text: root.tab.removeTooltip
                        onClicked: root.actions?.removeTrackerID(root.torrentID, card.url)
                    }
                }
                RowLayout {
                    width: parent.width
                    spacing: 10
                    Text {
                        objectName: "trackerCounts"
                        text: card.countsText
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font.pixelSize: 9
                        font.family: "monospace"
                        color: ZarnGlassTokens.textSecondary
                    }
                    Text {
                        objectName: "trackerMessage"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: card.message
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: 9
                        color: ZarnGlassTokens.textMuted
                    }
                }
            }
        }
    }
}
