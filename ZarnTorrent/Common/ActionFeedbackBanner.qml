pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import ZarnKitUI
import ZarnTorrent.Common

// A long action's progress and outcome: the tone's icon and tint, the headline, the
// duration and time once finished, the detail line and one chip per step.
Item {
    id: root
    // The published actionFeedbackValue (or an object of the same fields).
    property var snapshot: ({})
    // The tint while the action runs.
    property color accent: ZarnGlassTokens.textPrimary
    // Shows the dismiss button once the action finished.
    property bool dismissible: false
    signal dismissed()

    readonly property int tone: snapshot.tone ?? ActionFeedback.Tone.Running
    readonly property bool running: tone === ActionFeedback.Tone.Running
    readonly property color tintColor: {
        switch (tone) {
        case ActionFeedback.Tone.Success: return ZarnGlassTokens.success
        case ActionFeedback.Tone.Unchanged: return Qt.rgba(92 / 255, 196 / 255, 1, 1)
        case ActionFeedback.Tone.Warning: return ZarnGlassTokens.warning
        case ActionFeedback.Tone.Error: return ZarnGlassTokens.danger
        default: return root.accent
        }
    }
    readonly property string toneSymbol: {
        switch (tone) {
        case ActionFeedback.Tone.Success: return "checkmark.circle.fill"
        case ActionFeedback.Tone.Unchanged: return "checkmark.seal.fill"
        case ActionFeedback.Tone.Warning: return "exclamationmark.triangle.fill"
        case ActionFeedback.Tone.Error: return "xmark.octagon.fill"
        default: return ""
        }
    }

    function stepSymbol(state) {
        switch (state) {
        case ActionFeedback.StepState.Done: return "checkmark"
        case ActionFeedback.StepState.Warning: return "exclamationmark"
        case ActionFeedback.StepState.Failed: return "xmark"
        default: return ""
        }
    }
    function stepColor(state) {
        switch (state) {
        case ActionFeedback.StepState.Done: return ZarnGlassTokens.success
        case ActionFeedback.StepState.Warning: return ZarnGlassTokens.warning
        default: return ZarnGlassTokens.danger
        }
    }

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 14
    // Its texts are drawn, not exposed one by one: a screen reader gets the banner as one
    // alert, the headline, then the detail and a line per step.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: root.snapshot.headline ?? ""
    Accessible.description: [root.snapshot.detail ?? ""].concat((root.snapshot.steps ?? []).map(step => step.label))
        .filter(line => line !== "").join("\n")

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        radius: 9
        color: Qt.rgba(root.tintColor.r, root.tintColor.g, root.tintColor.b, 0.11)
        border.width: 1
        border.color: Qt.rgba(root.tintColor.r, root.tintColor.g, root.tintColor.b, 0.36)
    }

    Column {
        id: column
        x: 10
        y: 7
        width: root.width - 20
        spacing: 6

        Row {
            id: header
            width: parent.width
            spacing: 7

            Item {
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                BusyIndicator {
                    objectName: "toneSpinner"
                    visible: root.running
                    running: root.running
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    scale: 0.8
                }
                ZarnSymbol {
                    objectName: "toneSymbol"
                    visible: !root.running
                    name: root.toneSymbol
                    color: root.tintColor
                    anchors.fill: parent
                }
            }
            Text {
                objectName: "headline"
                width: header.width - 21 - trailing.width - 6
                text: root.snapshot.headline ?? ""
                textFormat: Text.PlainText
                font.pixelSize: 12  // 11.5, rounded: sizes are whole pixels
                font.weight: Font.DemiBold
                color: ZarnGlassTokens.textPrimary
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
            Row {
                id: trailing
                spacing: 7
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    objectName: "duration"
                    visible: !root.running && (root.snapshot.durationText ?? "") !== ""
                    text: root.snapshot.durationText ?? ""
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    font.family: "monospace"
                    color: root.tintColor
                }
                Text {
                    objectName: "completedAt"
                    visible: !root.running && (root.snapshot.completedAt ?? "") !== ""
                    text: root.snapshot.completedAt ?? ""
                    font.pixelSize: 10
                    font.family: "monospace"
                    color: ZarnGlassTokens.textMuted
                }
                ZarnSymbol {
                    objectName: "dismiss"
                    visible: !root.running && root.dismissible
                    name: "xmark"
                    color: ZarnGlassTokens.textMuted
                    width: 9
                    height: 9
                    anchors.verticalCenter: parent.verticalCenter
                    TapHandler { onTapped: root.dismissed() }
                }
            }
        }

        Text {
            objectName: "detail"
            visible: (root.snapshot.detail ?? "") !== ""
            width: parent.width
            text: root.snapshot.detail ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: ZarnGlassTokens.textSecondary
        }

        Flickable {
            objectName: "steps"
            visible: (root.snapshot.steps ?? []).length > 0
            width: parent.width
            height: chips.implicitHeight
            contentWidth: chips.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Row {
                id: chips
                spacing: 6
                Repeater {
                    model: root.snapshot.steps ?? []
                    delegate: Rectangle {
                        id: chip
                        required property var modelData
                        readonly property bool stepRunning: modelData.state === ActionFeedback.StepState.Running
                        width: chipRow.implicitWidth + 14
                        height: chipRow.implicitHeight + 5
                        radius: height / 2
                        color: Qt.rgba(ZarnGlassTokens.surface2.r, ZarnGlassTokens.surface2.g,
                                       ZarnGlassTokens.surface2.b, ZarnGlassTokens.surface2.a * 0.9)
                        Row {
                            id: chipRow
                            x: 7
                            y: 2.5
                            spacing: 4
                            Item {
                                width: 10
                                height: 10
                                anchors.verticalCenter: parent.verticalCenter
                                BusyIndicator {
                                    visible: chip.stepRunning
                                    running: chip.stepRunning
                                    anchors.centerIn: parent
                                    width: 10
                                    height: 10
                                    scale: 0.58
                                }
                                ZarnSymbol {
                                    visible: !chip.stepRunning
                                    name: root.stepSymbol(chip.modelData.state)
                                    color: root.stepColor(chip.modelData.state)
                                    anchors.fill: parent
                                }
                            }
                            Text {
                                text: chip.modelData.label
                                textFormat: Text.PlainText
                                font.pixelSize: 10
                                font.weight: Font.Medium
                                color: chip.stepRunning ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textSecondary
                            }
                            Text {
                                visible: chip.modelData.durationText !== ""
                                text: chip.modelData.durationText
                                font.pixelSize: 10
                                font.family: "monospace"
                                color: ZarnGlassTokens.textMuted
                            }
                        }
                    }
                }
            }
        }
    }
}
