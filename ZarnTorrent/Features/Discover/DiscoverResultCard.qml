pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Discover

// One result of the Discover page: category tile, title with quality badges, the detail
// line and the actions (copy, options, stream, and Download or the queue button).
Item {
    id: card
    required property var host
    required property string id
    required property string title
    required property string categorySymbol
    required property var badges
    required property string source
    required property string sizeText
    required property string seedersText
    required property color seedersColor
    required property string leechersText
    required property string publishedText
    required property string linkKindText
    required property bool showsOptions
    required property bool showsStream
    required property bool queued
    required property string queueText
    required property string queueSymbol
    required property color queueColor
    required property string torrentID
    readonly property color accent: host.accent
    readonly property discoverPageTexts texts: host.texts

    objectName: "resultCard"
    implicitHeight: row.implicitHeight + 22
    Accessible.role: Accessible.ListItem
    Accessible.name: title

    ZarnContinuousShape {
        anchors.fill: parent; radius: 11
        fillColor: ZarnGlassTokens.surface1
        strokeColor: ZarnGlassTokens.borderSubtle; strokeWidth: 1
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 11
        spacing: 12
        Item {
            implicitWidth: 38; implicitHeight: 38
            ZarnContinuousShape {
                anchors.fill: parent; radius: 9
                fillColor: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.14)
            }
            ZarnSymbol { anchors.centerIn: parent; name: card.categorySymbol; color: card.accent; width: 15; height: 15 }
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Layout.minimumWidth: 80
            RowLayout {
                spacing: 6
                Layout.fillWidth: true
                Text {
                    objectName: "resultTitle"
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    text: card.title; textFormat: Text.PlainText
                    elide: Text.ElideRight; maximumLineCount: 1
                    font.pixelSize: 13; font.weight: Font.DemiBold
                    color: ZarnGlassTokens.textPrimary
                }
                Repeater {
                    model: card.badges
                    WorkspacePill {
                        required property string modelData
                        objectName: "qualityBadge"
                        text: modelData
                        color: card.accent
                        fill: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.16)
                        fontSize: 9; weight: Font.Bold; monospaced: true
                        horizontalPadding: 5; verticalPadding: 1.5
                    }
                }
                Item { Layout.fillWidth: true }
            }
            Row {
                spacing: 8
                Text {
                    text: card.source; textFormat: Text.PlainText
                    font.pixelSize: 10; font.weight: Font.DemiBold; color: ZarnGlassTokens.accentCyan
                }
                Text {
                    text: card.sizeText; textFormat: Text.PlainText
                    font.pixelSize: 10; font.family: "DejaVu Sans Mono"; color: ZarnGlassTokens.textPrimary
                }
                Row {
                    visible: card.seedersText !== ""
                    spacing: 3
                    Text {
                        objectName: "seedersText"
                        text: card.seedersText; textFormat: Text.PlainText
                        font.pixelSize: 10; font.bold: true; font.family: "DejaVu Sans Mono"; color: card.seedersColor
                    }
                    Text {
                        visible: card.leechersText !== ""
                        text: card.leechersText; textFormat: Text.PlainText
                        font.pixelSize: 10; font.bold: true; font.family: "DejaVu Sans Mono"; color: ZarnGlassTokens.textMuted
                    }
                }
                Text {
                    visible: card.publishedText !== ""
                    text: card.publishedText; textFormat: Text.PlainText
                    font.pixelSize: 10; font.family: "DejaVu Sans Mono"; color: ZarnGlassTokens.textMuted
                }
                Text {
                    text: card.linkKindText; textFormat: Text.PlainText
                    font.pixelSize: 10; font.family: "DejaVu Sans Mono"; color: ZarnGlassTokens.textMuted
                }
            }
        }
        Row {
            spacing: 6
            WorkspaceGlassButton {
                objectName: "copyButton"
                symbol: "doc.on.doc"; tooltip: card.texts.copy
                onClicked: card.host.search.copyDiscoverLink(card.id)
            }
            WorkspaceGlassButton {
                objectName: "optionsButton"
                visible: card.showsOptions
                symbol: "slider.horizontal.3"; tooltip: card.texts.options
                onClicked: card.host.presenter.addWithOptions(card.id)
            }
            WorkspaceGlassButton {
                objectName: "streamButton"
                visible: card.showsStream
                symbol: "play.tv.fill"; text: card.texts.stream
                onClicked: card.host.search.downloadDiscoverItem(card.id, true)
            }
            WorkspaceGlassButton {
                objectName: "queueButton"
                visible: card.queued
                isActive: true
                symbol: card.queueSymbol; symbolColor: card.queueColor
                text: card.queueText; tooltip: card.texts.inQueue
                onClicked: card.host.viewModel.transfers.focusTorrentID(card.torrentID)
            }
            WorkspacePrimaryButton {
                objectName: "downloadButton"
                visible: !card.queued
                symbol: "arrow.down.circle.fill"; text: card.texts.download
                onClicked: card.host.search.downloadDiscoverItem(card.id, false)
            }
        }
    }
}
