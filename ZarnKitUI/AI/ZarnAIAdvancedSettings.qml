pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// The last section: which catalogue the card works from, a forced update with local
// discovery, and the endpoint and model edited in place.
ZarnAIDisclosureCard {
    id: section
    property ZarnAIUnifiedSettingsUIState uiState
    property ZarnAIConfiguration config
    property ZarnAIModelCatalog catalog
    readonly property bool syncing: catalog !== null && catalog.isSyncing

    // Reads the state's language, so the texts follow a language change.
    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, uiState ? uiState.language : "en") }

    title: t("Advanced settings (Catalog sync & manual endpoint)", "Gelişmiş ayarlar (Katalog güncelleme ve özel uç nokta)")
    expanded: uiState !== null && uiState.showAdvancedSettings
    onToggleRequested: uiState.showAdvancedSettings = !uiState.showAdvancedSettings

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "catalogSummary"
                Layout.fillWidth: true
                text: section.uiState ? section.uiState.catalogSummaryLine : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: ZarnGlassTokens.textSecondary
            }
            ZarnGlassButtonStyle {
                id: updateButton
                objectName: "updateButton"
                enabled: !section.syncing
                symbol: section.syncing ? "" : "arrow.triangle.2.circlepath"
                text: section.t("Update Model List", "Model Listesini Güncelle")
                leftPadding: section.syncing ? 11 + 15 : 11
                onClicked: section.catalog.refresh(true, true)
                ZarnSpinner {
                    objectName: "updateSpinner"
                    visible: section.syncing
                    running: visible
                    color: ZarnGlassTokens.textPrimary
                    x: 11
                    anchors.verticalCenter: parent.verticalCenter
                    width: 10
                    height: 10
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: ZarnGlassTokens.borderSubtle
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: section.t("Manual Endpoint & Model Override", "Manuel Uç Nokta & Model Ayarı")
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: ZarnGlassTokens.textSecondary
            }
            Repeater {
                model: [
                    { key: "endpoint", en: "Endpoint", tr: "Uç Nokta" },
                    { key: "model", en: "Model ID", tr: "Model Kimliği" }
                ]
                delegate: RowLayout {
                    id: fieldRow
                    required property var modelData
                    readonly property bool isEndpoint: modelData.key === "endpoint"
                    Layout.fillWidth: true
                    spacing: 10
                    Text {
                        Layout.preferredWidth: 72
                        text: section.t(fieldRow.modelData.en, fieldRow.modelData.tr)
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: ZarnGlassTokens.textSecondary
                    }
                    ZarnGlassInputField {
                        id: field
                        objectName: fieldRow.modelData.key + "Field"
                        Layout.fillWidth: true
                        cornerRadius: 8
                        horizontalPadding: 9
                        verticalPadding: 6
                        font.family: "monospace"
                        font.pixelSize: 12
                        text: section.config ? (fieldRow.isEndpoint ? section.config.endpointURL : section.config.model) : ""
                        placeholderText: section.config ? (fieldRow.isEndpoint ? section.config.defaultEndpoint
                                                                               : section.config.defaultModel) : ""
                        Accessible.name: section.t(fieldRow.modelData.en, fieldRow.modelData.tr)
                        onTextEdited: {
                            if (fieldRow.isEndpoint)
                                section.config.endpointURL = text
                            else
                                section.config.model = text
                        }
                        Text {
                            objectName: fieldRow.modelData.key + "Placeholder"
                            visible: field.text === ""
                            x: field.leftPadding
                            width: field.width - field.leftPadding - field.rightPadding
                            height: field.height
                            verticalAlignment: Text.AlignVCenter
                            text: field.placeholderText
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: field.font
                            color: ZarnGlassTokens.textMuted
                        }
                    }
                }
            }
        }
    }
}
