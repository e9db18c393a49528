pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import ZarnKitUI

// The current app's spending today and this month against its caps, with a badge and
// the account's budget warnings. Read-only: it shows what the account publishes.
ColumnLayout {
    id: block
    property ZarnCreditsAccount account
    property string language: "en"
    // Reading a field ties the summary to every change the account publishes.
    readonly property var summary: account && (account.isSignedIn || !account.isSignedIn)
                                   ? ZarnCreditsUIFormatter.budgetSummary(account, language) : ({})
    readonly property var rows: summary.rows || []

    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        ZarnSymbol { name: "gauge.with.dots.needle.33percent"; color: ZarnGlassTokens.textSecondary; width: 11; height: 11 }
        Text {
            objectName: "summaryTitle"
            text: block.summary.title || ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: ZarnGlassTokens.textPrimary
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "badge"
            readonly property color tint: ZarnCreditsUIFormatter.tintColor(block.summary.badgeTint || 0)
            visible: (block.summary.badge || "") !== ""
            text: block.summary.badge || ""
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: tint
            leftPadding: 6
            rightPadding: 6
            topPadding: 2
            bottomPadding: 2
            ZarnContinuousShape {
                z: -1
                anchors.fill: parent
                capsule: true
                fillColor: Qt.rgba(parent.tint.r, parent.tint.g, parent.tint.b, 0.16)
                strokeWidth: 0
            }
        }
    }

    Repeater {
        model: block.rows
        delegate: ColumnLayout {
            id: row
            required property var modelData
            required property int index
            objectName: "spendRow-" + index
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    text: row.modelData.label
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: ZarnGlassTokens.textSecondary
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "valueText"
                    text: row.modelData.valueText
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: row.modelData.capped ? Font.Medium : Font.Normal
                    color: row.modelData.capped ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textSecondary
                }
            }
            ZarnCompactProgressBar {
                objectName: "bar"
                visible: row.modelData.capped
                Layout.fillWidth: true
                ratio: row.modelData.ratio
                tint: ZarnCreditsUIFormatter.tintColor(row.modelData.barTint)
            }
        }
    }

    Text {
        objectName: "noBudgetText"
        visible: (block.summary.noBudgetText || "") !== ""
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: block.summary.noBudgetText || ""
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: ZarnGlassTokens.textMuted
    }

    ColumnLayout {
        visible: block.account !== null && block.account.budgetWarnings.count > 0
        Layout.fillWidth: true
        spacing: 5
        Repeater {
            // The account's warnings, keyed: a new one does not rebuild the others.
            model: block.account ? block.account.budgetWarnings : null
            delegate: Control {
                id: warning
                required property string message
                required property bool isCritical
                required property int index
                readonly property color tint: isCritical ? ZarnGlassTokens.danger : ZarnGlassTokens.warning
                objectName: "warning-" + index
                Layout.fillWidth: true
                leftPadding: 8
                rightPadding: 8
                topPadding: 6
                bottomPadding: 6
                background: ZarnContinuousShape {
                    radius: 8
                    fillColor: Qt.rgba(warning.tint.r, warning.tint.g, warning.tint.b, 0.14)
                    strokeColor: Qt.rgba(warning.tint.r, warning.tint.g, warning.tint.b, 0.32)
                    strokeWidth: 1
                }
                contentItem: RowLayout {
                    spacing: 6
                    ZarnSymbol {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 1
                        name: warning.isCritical ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill"
                        color: warning.tint
                        width: 11
                        height: 11
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: warning.message
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: ZarnGlassTokens.textPrimary
                    }
                }
            }
        }
    }
}
