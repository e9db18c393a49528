pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// The second section: four one-tap picks over the card's rows and the active model.
ZarnGlassCard {
    id: card
    property ZarnAIUnifiedSettingsUIState uiState
    property color accent: ZarnGlassTokens.accentCyan

    // Reads the state's language, so the texts follow a language change.
    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, uiState ? uiState.language : "en") }

    padding: 16
    cornerRadius: 14

    contentItem: ColumnLayout {
        spacing: 11
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 2
                Text {
                    objectName: "quickPicksTitle"
                    text: card.t("2. Quick Model Selection", "2. Hızlı Model Seçimi")
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.bold: true
                    color: ZarnGlassTokens.textPrimary
                }
                Text {
                    Layout.fillWidth: true
                    text: card.t("Not sure which to pick? Auto selects the best model for each task.",
                                                        "Emin değilseniz Otomatik seçeneği sizin için en uygun modeli seçer.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: ZarnGlassTokens.textSecondary
                }
            }
            Text {
                objectName: "activeModelBadge"
                Layout.alignment: Qt.AlignTop
                leftPadding: 9
                rightPadding: 9
                topPadding: 4
                bottomPadding: 4
                text: card.uiState ? card.uiState.activeModelBadge : ""
                textFormat: Text.PlainText
                maximumLineCount: 1
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: card.accent
                ZarnContinuousShape {
                    anchors.fill: parent
                    z: -1
                    capsule: true
                    fillColor: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.14)
                    strokeColor: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.35)
                    strokeWidth: 1
                }
            }
        }
        GridLayout {
            objectName: "quickPickGrid"
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 8
            rowSpacing: 8
            Repeater {
                model: card.uiState ? card.uiState.quickPicks : null
                delegate: ZarnAIQuickPickTile {
                    required property var model
                    objectName: "quickPick-" + model.id
                    Layout.fillWidth: true
                    Layout.preferredWidth: 10
                    title: model.title
                    badge: model.badge
                    badgeTint: card.uiState.tintColor(model.badgeTint, card.accent)
                    description: model.description
                    modelName: model.displayName
                    selected: model.selected
                    accent: card.accent
                    onClicked: card.uiState.applyModelSelection(model.rowId)
                }
            }
        }
    }
}
