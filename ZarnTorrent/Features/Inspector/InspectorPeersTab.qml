pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent.Features.Inspector

// The Peers tab: an entry to connect a peer by hand, then one card per connected peer.
Column {
    id: root
    required property InspectorPresenter presenter
    property InspectorInputState inputState
    property var actions
    property color accent: ZarnProductPalette.accentColor("deepEmerald")
    readonly property inspectorPeersTab tab: root.presenter.peersTab
    readonly property string torrentID: root.presenter ? root.presenter.torrentID : ""

    spacing: 8

    InspectorEntryRow {
        objectName: "peerEntry"
        width: root.width
        monospaced: true
        text: root.inputState ? root.inputState.manualPeerEndpoint : ""
        placeholder: root.tab.placeholder
        addTooltip: root.tab.addTooltip
        addEnabled: root.tab.addEnabled
        onEdited: text => root.inputState.manualPeerEndpoint = text
        // The view model trims and checks; the field is cleared whatever comes of it.
        onSubmitted: {
            const endpoint = root.inputState.takeManualPeerEndpoint()
            root.actions?.addManualPeerID(root.torrentID, endpoint)
        }
    }

    Text {
        objectName: "peersEmpty"
        visible: root.tab.showsEmptyText
        width: root.width
        topPadding: 12
        bottomPadding: 12
        text: root.tab.emptyText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 10
        color: ZarnGlassTokens.textSecondary
    }

    Repeater {
        model: root.presenter ? root.presenter.peers : null
        Item {
            id: card
            required property string id
            required property string address
            required property string host
            required property string flags
            required property string clientName
            required property string percentText
            required property string downloadText
            required property string uploadText
            required property string pipelineText
            required property string banTooltip
            objectName: "peerCard_" + id
            width: root.width
            implicitHeight: cardColumn.implicitHeight + 16
            Accessible.role: Accessible.ListItem
            Accessible.name: card.address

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
                    Text {
                        objectName: "peerAddress"
                        Layout.fillWidth: true
                        text: card.address
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        font.family: "monospace"
                        color: ZarnGlassTokens.textPrimary
                    }
                    Item {
                        implicitWidth: flagsText.implicitWidth + 10
                        implicitHeight: flagsText.implicitHeight + 3
                        ZarnContinuousShape {
                            anchors.fill: parent
                            capsule: true
                            fillColor: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.15)
                        }
                        Text {
                            id: flagsText
                            objectName: "peerFlags"
                            anchors.centerIn: parent
                            text: card.flags
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            font.bold: true
                            font.family: "monospace"
                            color: root.accent
                        }
                    }
                    ZarnSymbolButton {
                        objectName: "banButton"
                        symbol: "hand.raised.fill"
                        symbolSize: 10
                        symbolColor: Qt.rgba(ZarnGlassTokens.danger.r, ZarnGlassTokens.danger.g, ZarnGlassTokens.danger.b, 0.85)
                        Accessible.name: card.banTooltip
                        ToolTip.visible: hovered
                        ToolTip.text: card.banTooltip
                        onClicked: root.actions?.banPeer(card.host)
                    }
                }
                RowLayout {
                    width: parent.width
                    Text {
                        objectName: "peerClient"
                        Layout.fillWidth: true
                        text: card.clientName
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: 9
                        color: ZarnGlassTokens.textSecondary
                    }
                    Text {
                        objectName: "peerPercent"
                        text: card.percentText
                        textFormat: Text.PlainText
                        font.pixelSize: 9
                        font.family: "monospace"
                        color: ZarnGlassTokens.textMuted
                    }
                }
                RowLayout {
                    width: parent.width
                    spacing: 10
                    Text {
                        text: card.downloadText
                        textFormat: Text.PlainText
                        font.pixelSize: 9
                        font.family: "monospace"
                        color: root.accent
                    }
                    Text {
                        text: card.uploadText
                        textFormat: Text.PlainText
                        font.pixelSize: 9
                        font.family: "monospace"
                        color: Qt.rgba(92 / 255, 196 / 255, 1, 1)
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        id: pipeline
                        text: card.pipelineText
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.family: "monospace"
                        color: ZarnGlassTokens.textMuted
                        HoverHandler { id: pipelineHover }
                        ToolTip.visible: pipelineHover.hovered
                        ToolTip.text: root.tab.pipelineTooltip
                    }
                }
            }
        }
    }
}
