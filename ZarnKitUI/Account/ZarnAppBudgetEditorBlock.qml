import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// The current app's daily and monthly caps: a header that opens a panel with the two
// fields, one message line and Save / Clear.
ColumnLayout {
    id: block
    property ZarnCreditsAccount account
    property string language: "en"
    readonly property ZarnBudgetEditorUIState uiState: ZarnBudgetEditorUIState {
        account: block.account
        language: block.language
    }
    readonly property bool saving: block.account !== null && block.account.isSavingBudget

    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, language) }

    spacing: 8

    MouseArea {
        objectName: "editorHeader"
        Layout.fillWidth: true
        implicitHeight: header.implicitHeight
        onClicked: block.uiState.toggle()
        Accessible.role: Accessible.Button
        Accessible.name: block.t("App Spending Caps", "Uygulama Harcama Limitleri")
        Accessible.onPressAction: block.uiState.toggle()
        RowLayout {
            id: header
            anchors.fill: parent
            spacing: 6
            ZarnSymbol {
                name: block.uiState.isExpanded ? "chevron.down" : "chevron.right"
                color: ZarnGlassTokens.textSecondary
                width: 10
                height: 10
            }
            Text {
                text: block.t("App Spending Caps", "Uygulama Harcama Limitleri")
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: ZarnGlassTokens.textPrimary
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "toggleWord"
                text: block.uiState.isExpanded ? block.t("Hide", "Gizle") : block.t("Edit", "Düzenle")
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: ZarnGlassTokens.textSecondary
            }
        }
    }

    ZarnGlassCard {
        objectName: "editorPanel"
        visible: block.uiState.isExpanded
        Layout.fillWidth: true
        padding: 10
        cornerRadius: 10
        contentItem: ColumnLayout {
            spacing: 8
            RowLayout {
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        text: block.t("Daily Cap (cr)", "Günlük Limit (kr)")
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: ZarnGlassTokens.textSecondary
                    }
                    ZarnGlassInputField {
                        objectName: "dailyField"
                        Accessible.name: block.t("Daily Cap (cr)", "Günlük Limit (kr)")
                        Layout.fillWidth: true
                        horizontalPadding: 8
                        verticalPadding: 5
                        placeholderText: block.t("Unlimited", "Limitsiz")
                        placeholderTextColor: ZarnGlassTokens.textMuted
                        text: block.uiState.dailyLimitText
                        onTextEdited: block.uiState.dailyLimitText = text
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        text: block.t("Monthly Cap (cr)", "Aylık Limit (kr)")
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: ZarnGlassTokens.textSecondary
                    }
                    ZarnGlassInputField {
                        objectName: "monthlyField"
                        Accessible.name: block.t("Monthly Cap (cr)", "Aylık Limit (kr)")
                        Layout.fillWidth: true
                        horizontalPadding: 8
                        verticalPadding: 5
                        placeholderText: block.t("Unlimited", "Limitsiz")
                        placeholderTextColor: ZarnGlassTokens.textMuted
                        text: block.uiState.monthlyLimitText
                        onTextEdited: block.uiState.monthlyLimitText = text
                    }
                }
            }
            Text {
                objectName: "editorMessage"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                visible: text !== ""
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: block.uiState.validationError !== "" ? block.uiState.validationError : block.uiState.savedNotice
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: block.uiState.validationError !== "" ? ZarnGlassTokens.danger : ZarnGlassTokens.success
            }
            RowLayout {
                spacing: 8
                ZarnPrimaryButtonStyle {
                    objectName: "saveCapsButton"
                    enabled: !block.saving
                    text: block.t("Save Caps", "Limitleri Kaydet")
                    onClicked: block.uiState.saveCaps()
                }
                ZarnSpinner {
                    visible: block.saving
                    running: block.saving
                    color: "white"
                }
                ZarnGlassButtonStyle {
                    objectName: "clearCapsButton"
                    visible: block.uiState.canClear
                    enabled: !block.saving
                    text: block.t("Clear", "Kaldır")
                    onClicked: block.uiState.clearCaps()
                }
            }
        }
    }
}
