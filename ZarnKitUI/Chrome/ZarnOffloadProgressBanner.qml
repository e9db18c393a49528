import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// The live progress of the memory sibling's offload run, from the record the host
// hands in (a ZarnRAMOffloadLiveProgress as a JavaScript object). Keeps no state.
Item {
    id: root
    property var progress: ({})
    property string language: "en"
    property bool compact: false
    // The host offers the actions; the banner only reports the presses.
    property bool canCancel: false
    property bool canDismiss: false
    signal cancelRequested()
    signal dismissRequested()

    readonly property var model: ZarnChrome.offloadBanner(root.progress, root.language)
    readonly property color accent: model.accentColor

    implicitWidth: 520
    implicitHeight: column.implicitHeight + 2 * column.y

    ZarnContinuousShape {
        anchors.fill: parent
        radius: root.compact ? 10 : 11
        fillColor: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.12)
        strokeColor: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.4)
        strokeWidth: 1
    }

    ColumnLayout {
        id: column
        x: root.compact ? 10 : 14
        y: root.compact ? 8 : 10
        width: root.width - 2 * x
        spacing: root.compact ? 6 : 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ZarnSpinner {
                objectName: "spinner"
                visible: root.model.isRunning
                running: visible
                color: root.accent
            }
            ZarnSymbol {
                objectName: "seal"
                visible: !root.model.isRunning
                name: "checkmark.seal.fill"
                color: ZarnGlassTokens.success
                Layout.preferredWidth: root.compact ? 12 : 14
                Layout.preferredHeight: root.compact ? 12 : 14
            }
            Item {
                objectName: "badge"
                implicitWidth: badgeText.implicitWidth + 12
                implicitHeight: badgeText.implicitHeight + 4
                ZarnContinuousShape {
                    anchors.fill: parent
                    capsule: true
                    fillColor: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.24)
                    strokeWidth: 0
                }
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: root.model.badgeText
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.bold: true
                    font.pixelSize: root.compact ? 9 : 9.5
                    color: root.accent
                }
            }
            Text {
                objectName: "phaseTitle"
                text: root.model.phaseTitle
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pixelSize: root.compact ? 11 : 12.5
                font.weight: Font.DemiBold
                color: ZarnGlassTokens.textPrimary
                Layout.fillWidth: true
                Layout.minimumWidth: 4
            }
            Text {
                objectName: "bytes"
                visible: root.model.bytesText !== ""
                text: root.model.bytesText
                textFormat: Text.PlainText
                font.family: "monospace"
                font.weight: Font.DemiBold
                font.pixelSize: root.compact ? 9.5 : 10.5
                color: ZarnGlassTokens.textSecondary
            }
            Text {
                objectName: "percent"
                visible: text !== ""
                text: root.model.percentText
                textFormat: Text.PlainText
                font.family: "monospace"
                font.bold: true
                font.pixelSize: root.compact ? 10.5 : 11.5
                color: root.accent
            }
            ZarnGlassButtonStyle {
                objectName: "cancel"
                visible: root.model.isRunning && root.canCancel
                text: ZarnKit.text("Cancel", "İptal", root.language)
                fontSize: root.compact ? 9.5 : 10.5
                onClicked: root.cancelRequested()
            }
            ZarnSymbolButton {
                objectName: "dismiss"
                Accessible.name: ZarnKit.text("Dismiss", "Kapat", root.language)
                visible: !root.model.isRunning && root.canDismiss
                symbol: "xmark"
                symbolSize: 9.5
                symbolColor: ZarnGlassTokens.textMuted
                onClicked: root.dismissRequested()
            }
        }

        Item {
            objectName: "bar"
            Layout.fillWidth: true
            implicitHeight: root.compact ? 5 : 7
            ZarnContinuousShape {
                anchors.fill: parent
                capsule: true
                fillColor: Qt.rgba(1, 1, 1, 0.1)
                strokeWidth: 0
            }
            Rectangle {
                objectName: "barFill"
                height: parent.height
                width: ZarnChrome.offloadFillWidth(root.progress.fractionCompleted, parent.width)
                visible: width > 0
                radius: height / 2
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.75) }
                    GradientStop { position: 1; color: root.accent }
                }
            }
        }

        Text {
            objectName: "detail"
            visible: text !== ""
            text: root.model.detail
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            maximumLineCount: root.compact ? 2 : 1
            elide: Text.ElideRight
            font.family: "monospace"
            font.pixelSize: root.compact ? 9.5 : 10.5
            color: ZarnGlassTokens.textSecondary
        }

        GridLayout {
            objectName: "steps"
            visible: !root.compact
            Layout.fillWidth: true
            columns: Math.max(1, Math.floor((column.width + 6) / (135 + 6)))
            columnSpacing: 6
            rowSpacing: 6
            Repeater {
                model: root.compact ? [] : root.model.stepPills
                delegate: Item {
                    id: pill
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.minimumWidth: 135
                    implicitHeight: pillRow.implicitHeight + 6
                    ZarnContinuousShape {
                        anchors.fill: parent
                        capsule: true
                        fillColor: Qt.rgba(pill.modelData.colour.r, pill.modelData.colour.g, pill.modelData.colour.b, pill.modelData.fillOpacity)
                        strokeWidth: 0
                    }
                    Row {
                        id: pillRow
                        anchors.centerIn: parent
                        spacing: 4
                        ZarnSymbol {
                            name: pill.modelData.symbol
                            color: pill.modelData.colour
                            width: 9.5
                            height: 9.5
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: pill.modelData.title
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            font.pixelSize: Math.round(9.5)
                            font.weight: pill.modelData.semibold ? Font.DemiBold : Font.Normal
                            color: pill.modelData.colour
                        }
                    }
                }
            }
        }
    }
}
