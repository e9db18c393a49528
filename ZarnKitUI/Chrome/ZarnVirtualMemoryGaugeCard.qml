pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// The memory situation in detail: badges, physical and virtual gauges, four stat
// pills, and the memory sibling's commands when it is reachable. Outcomes of the
// commands go to `feedback`.
ZarnGlassCard {
    id: card
    property var summary: ({})
    property string language: "en"
    property color accentColor: ZarnGlassTokens.accentCyan
    property string sourceApp: ZarnKit.currentAppIdentity()
    signal feedback(string message)

    readonly property var model: ZarnChrome.gaugeCard(card.summary, card.language)
    readonly property bool ramReachable: runner.isRAMReachable()

    padding: 14
    cornerRadius: 13
    implicitWidth: 560

    ZarnSuiteCommandRunner {
        id: runner
        onFinished: message => card.feedback(message)
    }

    component Chip: Item {
        id: chip
        // Whether the chip belongs in the flow; `visible` also follows the card's own.
        property bool shown: true
        visible: shown
        property string text
        property color fill
        property color ink
        property bool monospace: true
        implicitWidth: chipText.implicitWidth + 12
        implicitHeight: chipText.implicitHeight + 4
        ZarnContinuousShape { anchors.fill: parent; capsule: true; fillColor: chip.fill; strokeWidth: 0 }
        Text {
            id: chipText
            anchors.centerIn: parent
            text: chip.text
            textFormat: Text.PlainText
            font.family: chip.monospace ? ZarnFontTokens.monospacedFamily : ZarnFontTokens.family
            font.pixelSize: Math.round(9.5)
            font.weight: Font.DemiBold
            color: chip.ink
        }
    }

    implicitHeight: content.implicitHeight + topPadding + bottomPadding

    // A child, not the deferred content item, so the ids inside resolve at once.
    ColumnLayout {
        id: content
        x: card.leftPadding
        y: card.topPadding
        width: card.availableWidth
        spacing: 10

        // Badges and buttons side by side when the badges fit on one line beside the
        // buttons and an 8-pt gap; otherwise the buttons go under the wrapping badges.
        GridLayout {
            id: header
            objectName: "header"
            Layout.fillWidth: true
            readonly property real badgesLineWidth: titleRow.implicitWidth + badges.spacing + stateChip.implicitWidth
                + (liveChip.shown ? badges.spacing + liveChip.implicitWidth : 0)
                + (effectiveChip.shown ? badges.spacing + effectiveChip.implicitWidth : 0)
            readonly property bool stacked: badgesLineWidth + columnSpacing
                                            + (actions.shown ? actions.implicitWidth : 0) > width
            columns: stacked ? 1 : 2
            columnSpacing: 8
            rowSpacing: 8
            Flow {
                id: badges
                objectName: "badges"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 7
                Row {
                    id: titleRow
                    spacing: 6
                    ZarnSymbol {
                        objectName: "titleSymbol"
                        name: "externaldrive.badge.timemachine"
                        color: card.model.statusColor
                        width: 13
                        height: 13
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: card.model.title
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.bold: true
                        color: ZarnGlassTokens.textPrimary
                    }
                }
                Chip {
                    id: stateChip
                    objectName: "stateChip"
                    text: card.model.stateChip
                    fill: Qt.rgba(card.model.statusColor.r, card.model.statusColor.g, card.model.statusColor.b, 0.22)
                    ink: card.model.statusColor
                }
                Chip {
                    id: liveChip
                    objectName: "liveChip"
                    shown: card.model.showsLiveChip
                    text: "ZarnRAM Live"
                    monospace: false
                    fill: Qt.rgba(ZarnGlassTokens.success.r, ZarnGlassTokens.success.g, ZarnGlassTokens.success.b, 0.18)
                    ink: ZarnGlassTokens.success
                }
                Chip {
                    id: effectiveChip
                    objectName: "effectiveChip"
                    shown: card.model.effectiveChip !== ""
                    text: card.model.effectiveChip
                    fill: ZarnGlassTokens.surface2
                    ink: ZarnGlassTokens.textSecondary
                }
            }
            Row {
                id: actions
                objectName: "actions"
                readonly property bool shown: card.ramReachable
                visible: shown
                Layout.alignment: header.stacked ? Qt.AlignLeft : Qt.AlignRight | Qt.AlignVCenter
                spacing: 6
                ZarnGlassButtonStyle {
                    text: card.model.smartOffloadTitle
                    symbol: "bolt.fill"
                    isActive: true
                    fontSize: 11
                    onClicked: runner.runCardCommand("ramSmartOffload", card.sourceApp, card.language)
                }
                ZarnGlassButtonStyle {
                    visible: card.model.thawTitle !== ""
                    text: card.model.thawTitle
                    symbol: "sun.max.fill"
                    fontSize: 11
                    onClicked: runner.runCardCommand("ramThawAll", card.sourceApp, card.language)
                }
                ZarnGlassButtonStyle {
                    visible: runner.isRAMInstalled()
                    text: "Disk Lab"
                    symbol: "externaldrive.badge.timemachine"
                    fontSize: 11
                    onClicked: runner.openDiskLab(card.sourceApp)
                }
            }
        }

        GridLayout {
            objectName: "gauges"
            Layout.fillWidth: true
            columns: width >= 534 ? 2 : 1
            columnSpacing: 14
            rowSpacing: 10
            Repeater {
                model: card.model.gauges
                delegate: ColumnLayout {
                    id: gauge
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.preferredWidth: 260
                    spacing: 5
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            text: gauge.modelData.title
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            font.bold: true
                            color: ZarnGlassTokens.textSecondary
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                        }
                        Text {
                            text: gauge.modelData.valueText
                            textFormat: Text.PlainText
                            font.family: "monospace"
                            font.pixelSize: Math.round(10.5)
                            font.weight: Font.DemiBold
                            color: ZarnGlassTokens.textPrimary
                        }
                    }
                    Item {
                        id: bar
                        objectName: "gaugeBar" + gauge.index
                        Layout.fillWidth: true
                        implicitHeight: 6
                        readonly property color tint: gauge.index === 0 ? card.accentColor : card.model.statusColor
                        ZarnContinuousShape {
                            anchors.fill: parent
                            capsule: true
                            fillColor: Qt.rgba(1, 1, 1, 0.08)
                            strokeWidth: 0
                        }
                        Rectangle {
                            height: parent.height
                            width: ZarnChrome.gaugeFillWidth(gauge.modelData.fraction, parent.width)
                            visible: width > 0
                            radius: height / 2
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: bar.tint }
                                GradientStop { position: 1; color: Qt.rgba(bar.tint.r, bar.tint.g, bar.tint.b, 0.55) }
                            }
                        }
                    }
                }
            }
        }

        GridLayout {
            objectName: "statPills"
            Layout.fillWidth: true
            columns: Math.max(1, Math.floor((width + 8) / (155 + 8)))
            columnSpacing: 8
            rowSpacing: 8
            Repeater {
                model: card.model.statPills
                delegate: Item {
                    id: pill
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 155
                    implicitHeight: pillColumn.implicitHeight + 14
                    ZarnContinuousShape {
                        anchors.fill: parent
                        radius: 8
                        fillColor: ZarnGlassTokens.surface1
                        strokeWidth: 0
                    }
                    Column {
                        id: pillColumn
                        x: 9
                        y: 7
                        width: parent.width - 18
                        spacing: 2
                        Text {
                            text: pill.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: Math.round(9.5)
                            color: ZarnGlassTokens.textMuted
                            width: parent.width
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "statValue"
                            text: pill.modelData.value
                            textFormat: Text.PlainText
                            font.family: "monospace"
                            font.pixelSize: Math.round(10.5)
                            font.bold: true
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 8
                            color: pill.modelData.tint
                            width: parent.width
                            elide: Text.ElideRight
                        }
                        Text {
                            visible: text !== ""
                            text: pill.modelData.detail
                            textFormat: Text.PlainText
                            font.family: "monospace"
                            font.pixelSize: 9
                            color: ZarnGlassTokens.textSecondary
                            width: parent.width
                            elide: Text.ElideMiddle
                        }
                    }
                }
            }
        }
    }
}
