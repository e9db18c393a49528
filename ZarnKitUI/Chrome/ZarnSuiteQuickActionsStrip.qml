pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI

// A row of chips that each send one command to a sibling app (the memory, process
// and sensor tools); empty when none of them is reachable. Each outcome arrives as
// one line in `feedback`.
Item {
    id: strip
    property string currentApp: ZarnKit.currentAppIdentity()
    // The host's latest records as JavaScript objects, or null.
    property var vmSummary: null
    property var killStatus: null
    property string language: "en"
    property bool compact: false
    signal feedback(string message)

    readonly property var chips: runner.quickActionChips(strip.currentApp, strip.vmSummary, strip.killStatus,
                                                         strip.language, strip.compact)

    visible: chips.length > 0
    implicitWidth: chips.length > 0 ? row.implicitWidth + 2 * row.x : 0
    implicitHeight: chips.length > 0 ? row.implicitHeight + 2 * row.y : 0

    ZarnSuiteCommandRunner {
        id: runner
        onFinished: message => strip.feedback(message)
    }

    Rectangle {
        anchors.fill: parent
        visible: !strip.compact
        color: ZarnGlassTokens.surface1
    }

    Flickable {
        anchors.fill: parent
        contentWidth: row.implicitWidth + 2 * row.x
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: row
            x: strip.compact ? 2 : 14
            y: strip.compact ? 0 : 7
            spacing: strip.compact ? 6 : 8

            Row {
                objectName: "heading"
                visible: !strip.compact
                spacing: 5
                rightPadding: 2
                anchors.verticalCenter: parent.verticalCenter
                ZarnSymbol {
                    name: "square.grid.2x2.fill"
                    color: ZarnGlassTokens.textMuted
                    width: 10
                    height: 10
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: ZarnKit.text("Suite Actions", "Suite Hızlı İşlemler", strip.language)
                    textFormat: Text.PlainText
                    font.pixelSize: Math.round(10.5)
                    font.bold: true
                    color: ZarnGlassTokens.textMuted
                }
            }

            Repeater {
                model: strip.chips
                delegate: AbstractButton {
                    id: chip
                    required property var modelData
                    objectName: "chip" + chip.modelData.number
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: strip.compact ? 8 : 10
                    rightPadding: chip.leftPadding
                    topPadding: strip.compact ? 4 : 5
                    bottomPadding: chip.topPadding
                    hoverEnabled: true
                    ToolTip.visible: chip.hovered
                    ToolTip.text: chip.modelData.helpText
                    readonly property color ink: chip.modelData.emphasized ? "white" : chip.modelData.tint
                    readonly property color tint: chip.modelData.tint
                    contentItem: Row {
                        spacing: 5
                        ZarnSymbol {
                            name: chip.modelData.symbol
                            color: chip.ink
                            width: strip.compact ? 9.5 : 10.5
                            height: strip.compact ? 9.5 : 10.5
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: chip.modelData.title
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            font.pixelSize: strip.compact ? 10 : 11
                            font.weight: Font.DemiBold
                            color: chip.ink
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    background: ZarnContinuousShape {
                        capsule: true
                        fillColor: Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, chip.modelData.emphasized ? 0.30 : 0.14)
                        strokeColor: Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, chip.modelData.emphasized ? 0.65 : 0.32)
                        strokeWidth: 1
                    }
                    onClicked: runner.runQuickAction(chip.modelData.number, strip.currentApp, strip.language)
                }
            }
        }
    }
}
