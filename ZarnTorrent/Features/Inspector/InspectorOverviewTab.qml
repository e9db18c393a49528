pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Inspector

// The Overview tab: progress card, live throughput, piece map, metrics, the speed
// limits and the actions with their banners.
Column {
    id: root
    required property TorrentViewModel viewModel
    required property InspectorPresenter presenter
    property var actions
    // The commands every view of a torrent offers (TorrentCommands).
    property var commands
    property color accent: ZarnProductPalette.accentColor("deepEmerald")
    readonly property inspectorOverview o: root.presenter.overview
    readonly property string torrentID: root.presenter.torrentID
    readonly property color uploadBlue: Qt.rgba(92 / 255, 196 / 255, 1, 1)

    spacing: 12

    component SectionTitle: Text {
        textFormat: Text.PlainText
        font.pixelSize: 9
        font.bold: true
        color: ZarnGlassTokens.textMuted
    }

    // 1. Progress and what is left.
    Item {
        objectName: "progressCard"
        width: root.width
        implicitHeight: progressColumn.implicitHeight + 20
        ZarnContinuousShape { anchors.fill: parent; radius: 10; fillColor: ZarnGlassTokens.surface1 }
        Column {
            id: progressColumn
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 7
            RowLayout {
                width: parent.width
                SectionTitle { text: root.o.progressTitle }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "percentText"
                    text: root.o.percentText
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.bold: true
                    font.family: "monospace"
                    color: ZarnGlassTokens.textPrimary
                }
                Text {
                    objectName: "remainingShare"
                    visible: root.o.showsRemainingShare
                    text: root.o.remainingShareText
                    textFormat: Text.PlainText
                    font.pixelSize: 9
                    font.family: "monospace"
                    color: ZarnGlassTokens.textSecondary
                }
            }
            InspectorCapsuleBar {
                objectName: "progressBar"
                width: parent.width
                height: 8
                trackOpacity: 0.1
                // The progress is an argument: the binding then runs again whenever it changes.
                fillWidth: root.presenter ? root.presenter.progressFillWidth(width, root.o.progress) : 0
                startColor: root.o.barStart
                endColor: root.o.barEnd
            }
            RowLayout {
                objectName: "statChips"
                visible: root.o.chips.length > 0
                width: parent.width
                spacing: 6
                Repeater {
                    model: root.o.chips
                    ProgressStatChip {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        label: modelData.label
                        value: modelData.value
                        tint: modelData.tint
                    }
                }
            }
        }
    }

    // 2. Live throughput.
    Column {
        width: root.width
        spacing: 6
        RowLayout {
            width: parent.width
            SectionTitle { text: root.o.throughputTitle }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "downloadRate"
                text: root.o.downloadRateText
                textFormat: Text.PlainText
                font.pixelSize: 9
                font.bold: true
                font.family: "monospace"
                color: root.accent
            }
            Text {
                objectName: "uploadRate"
                text: root.o.uploadRateText
                textFormat: Text.PlainText
                font.pixelSize: 9
                font.bold: true
                font.family: "monospace"
                color: root.uploadBlue
            }
        }
        Item {
            width: parent.width
            height: 62 + 12
            ZarnContinuousShape { anchors.fill: parent; radius: 8; fillColor: ZarnGlassTokens.surface1 }
            ZarnDualSparklineView {
                objectName: "sparkline"
                x: 6
                y: 6
                width: parent.width - 12
                height: 62
                downloadSamples: root.presenter ? root.presenter.downloadHistory : []
                uploadSamples: root.presenter ? root.presenter.uploadHistory : []
                downloadColor: root.accent
                uploadColor: root.uploadBlue
            }
        }
    }

    // 3. The piece map, while there are cells.
    Column {
        objectName: "pieceMapSection"
        width: root.width
        visible: root.o.showsPieceMap
        spacing: 6
            RowLayout {
                width: parent.width
                SectionTitle { text: root.o.pieceMapTitle }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "pieceCounter"
                    text: root.o.pieceCounterText
                    textFormat: Text.PlainText
                    font.pixelSize: 9
                    font.family: "monospace"
                    color: ZarnGlassTokens.textSecondary
                }
            }
            Item {
                width: parent.width
                height: 66 + 12
                ZarnContinuousShape { anchors.fill: parent; radius: 8; fillColor: ZarnGlassTokens.surface1 }
                TorrentPieceMapView {
                    objectName: "pieceMap"
                    x: 6
                    y: 6
                    width: parent.width - 12
                    height: 66
                    cells: root.presenter ? root.presenter.pieceCells : []
                    accent: root.accent
                }
            }
    }

    // 4. Metrics.
    Item {
        objectName: "metricsCard"
        width: root.width
        implicitHeight: metricsColumn.implicitHeight + 20
        ZarnContinuousShape { anchors.fill: parent; radius: 10; fillColor: ZarnGlassTokens.surface1 }
        Column {
            id: metricsColumn
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 6
            Repeater {
                model: root.presenter ? root.presenter.metrics : null
                MetricRow {
                    required property string id
                    required property string label
                    required property string value
                    objectName: "metric_" + id
                    width: metricsColumn.width
                    title: label
                    figure: value
                }
            }
        }
    }

    // 5. Per-torrent speed limits.
    Item {
        objectName: "limitsCard"
        width: root.width
        implicitHeight: limitsColumn.implicitHeight + 20
        ZarnContinuousShape { anchors.fill: parent; radius: 10; fillColor: ZarnGlassTokens.surface1 }
        Column {
            id: limitsColumn
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 6
            SectionTitle { text: root.o.limitsTitle }
            RowLayout {
                width: parent.width
                spacing: 8
                Repeater {
                    model: [{ download: true }, { download: false }]
                    Column {
                        id: limitColumn
                        required property var modelData
                        readonly property bool download: modelData.download
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        spacing: 3
                        Text {
                            text: limitColumn.download ? root.o.downloadLimitLabel : root.o.uploadLimitLabel
                            textFormat: Text.PlainText
                            font.pixelSize: 9
                            color: ZarnGlassTokens.textSecondary
                        }
                        InspectorMenuPicker {
                            objectName: limitColumn.download ? "downloadLimit" : "uploadLimit"
                            width: parent.width
                            textRole: "text"
                            valueRole: "value"
                            model: limitColumn.download ? root.o.downloadPresets : root.o.uploadPresets
                            currentIndex: limitColumn.download ? root.o.downloadPresetIndex : root.o.uploadPresetIndex
                            Accessible.name: limitColumn.download ? root.o.downloadLimitLabel : root.o.uploadLimitLabel
                            onActivated: index => {
                                const chosen = (limitColumn.download ? root.o.downloadPresets : root.o.uploadPresets)[index]
                                const limits = root.presenter.limitsAfterChoosing(limitColumn.download, chosen.value)
                                root.actions?.setTorrentSpeedLimitsID(root.torrentID, limits.download ?? 0, limits.upload ?? 0)
                            }
                        }
                    }
                }
            }
        }
    }

    // 6. Sequential download, the four actions and their banners (made while one is shown).
    Column {
        width: root.width
        spacing: 8
        Switch {
            id: sequentialSwitch
            objectName: "sequentialSwitch"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.o.sequentialLabel
            font.pixelSize: 10
            checked: root.o.isSequential
            Accessible.name: text
            contentItem: Text {
                leftPadding: sequentialSwitch.indicator.width + sequentialSwitch.spacing
                text: sequentialSwitch.text
                textFormat: Text.PlainText
                font: sequentialSwitch.font
                color: ZarnGlassTokens.textPrimary
                verticalAlignment: Text.AlignVCenter
            }
            onToggled: {
                root.viewModel.transfers.setSequentialID(root.torrentID, checked)
                // The switch shows the snapshot; the next publish brings the change.
                checked = Qt.binding(() => root.o.isSequential)
            }
        }
        RowLayout {
            width: parent.width
            spacing: 8
            InspectorBusyButton {
                objectName: "magnetButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "link"
                text: root.o.magnetLabel
                fontSize: 11
                onClicked: root.commands?.copyMagnetID(root.torrentID)
            }
            InspectorBusyButton {
                objectName: "exportButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "square.and.arrow.up"
                text: root.o.exportLabel
                fontSize: 11
                enabled: root.o.exportEnabled
                ToolTip.visible: hovered
                ToolTip.text: root.o.exportTooltip
                onClicked: root.commands?.exportTorrentFileID(root.torrentID)
            }
        }
        RowLayout {
            width: parent.width
            spacing: 8
            InspectorBusyButton {
                objectName: "recheckButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "checkmark.shield"
                text: root.o.recheckLabel
                fontSize: 11
                busy: root.o.recheckBusy
                spinnerColor: root.accent
                enabled: root.o.recheckEnabled
                onClicked: root.commands?.forceRecheckID(root.torrentID)
            }
            InspectorBusyButton {
                objectName: "moveButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "folder.badge.arrow.right"
                text: root.o.moveLabel
                fontSize: 11
                busy: root.o.moveBusy
                spinnerColor: root.accent
                enabled: root.o.moveEnabled
                onClicked: root.commands?.moveTorrentStorageID(root.torrentID)
            }
        }
        ShownPart {
            shown: root.presenter.recheckFeedback.present
            width: parent.width
            part: Component {
                ActionFeedbackBanner {
                    objectName: "recheckBanner"
                    width: parent.width
                    snapshot: root.presenter.recheckFeedback
                    dismissible: true
                    accent: ZarnProductPalette.accentColor("deepEmerald")
                    onDismissed: root.commands?.dismissFeedback(TorrentCommands.Recheck, root.torrentID)
                }
            }
        }
        ShownPart {
            shown: root.presenter.moveFeedback.present
            width: parent.width
            part: Component {
                ActionFeedbackBanner {
                    objectName: "moveBanner"
                    width: parent.width
                    snapshot: root.presenter.moveFeedback
                    dismissible: true
                    accent: ZarnProductPalette.accentColor("deepEmerald")
                    onDismissed: root.commands?.dismissFeedback(TorrentCommands.Move, root.torrentID)
                }
            }
        }
    }
}
