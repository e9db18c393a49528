import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import ZarnKitUI

// One model of the full list: name, badges, vendor and selection mark, the summary, and
// the price, memory and capability chips.
T.AbstractButton {
    id: row
    property string displayName: ""
    property string vendor: ""
    property string summary: ""
    property bool isManagedAutoRouter: false
    property bool isInstalledLocally: false
    property bool selected: false
    property string priceText: ""
    property color priceTint: ZarnGlassTokens.textSecondary
    property string ramText: ""
    property color ramTint: ZarnGlassTokens.success
    property string capabilityText: ""
    property color capabilityTint: ZarnGlassTokens.textSecondary
    property string recommendedText: ""
    property string readyText: ""
    property color accent: ZarnGlassTokens.accentCyan

    leftPadding: 10
    rightPadding: 10
    topPadding: 8
    bottomPadding: 8
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.name: displayName

    background: ZarnContinuousShape {
        objectName: "rowBackground"
        radius: 9
        fillColor: row.selected ? ZarnGlassTokens.surface3 : ZarnGlassTokens.surface1
        strokeColor: row.selected ? Qt.rgba(row.accent.r, row.accent.g, row.accent.b, 0.8) : ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
    contentItem: ColumnLayout {
        spacing: 5
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                text: row.displayName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: ZarnGlassTokens.textPrimary
            }
            ZarnAIChip { visible: row.isManagedAutoRouter; text: row.recommendedText; tint: row.accent }
            ZarnAIChip { visible: row.isInstalledLocally; text: row.readyText; tint: ZarnGlassTokens.success }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                horizontalAlignment: Text.AlignRight
                text: row.vendor
                textFormat: Text.PlainText
                font.pixelSize: 10
                font.weight: Font.Medium
                color: ZarnGlassTokens.textMuted
            }
            ZarnSymbol {
                objectName: "selectedMark"
                visible: row.selected
                name: "checkmark.circle.fill"
                color: row.accent
                Layout.preferredWidth: 13
                Layout.preferredHeight: 13
            }
        }
        Text {
            Layout.fillWidth: true
            visible: row.summary !== ""
            text: row.summary
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 11
            color: ZarnGlassTokens.textSecondary
        }
        ZarnFlowLayout {
            Layout.fillWidth: true
            spacing: 5
            lineSpacing: 4
            ZarnAIChip { objectName: "priceChip"; text: row.priceText; tint: row.priceTint }
            ZarnAIChip { objectName: "ramChip"; visible: row.ramText !== ""; text: row.ramText; tint: row.ramTint }
            ZarnAIChip {
                objectName: "capabilityChip"
                visible: row.capabilityText !== ""
                text: row.capabilityText
                tint: row.capabilityTint
            }
        }
    }
}
