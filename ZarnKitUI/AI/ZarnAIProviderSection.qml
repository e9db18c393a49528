pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// The fourth section: where requests go (credits, own key, local Ollama) and the own key.
// The key itself is the host's: Save and Clear hand it over through the state's signals.
ZarnAIDisclosureCard {
    id: section
    property ZarnAIUnifiedSettingsUIState uiState
    property ZarnAIConfiguration config
    property ZarnCreditsAccount account
    property bool hasSavedAPIKey: false
    property bool canClearAPIKey: false
    property bool canConnectZarnMind: false
    property color accent: ZarnGlassTokens.accentCyan
    readonly property int provider: config ? config.provider : ZarnAIConfiguration.HalvornCredits
    signal connectZarnMindRequested()

    // Reads the state's language, so the texts follow a language change.
    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, uiState ? uiState.language : "en") }

    title: t("Use my own API key / provider (Optional)", "Kendi API anahtarımı kullanmak istiyorum (İsteğe bağlı)")
    expanded: uiState !== null && uiState.showOwnKeySection
    onToggleRequested: uiState.showOwnKeySection = !uiState.showOwnKeySection

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 11

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: section.t("Choose whether to use Halvorn Credits, your own API key, or local Ollama.",
                                "Halvorn kredisi yerine kendi API anahtarınızı veya yerel Ollama motorunu seçebilirsiniz.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: ZarnGlassTokens.textSecondary
            }
            ZarnGlassButtonStyle {
                objectName: "connectZarnMindButton"
                visible: section.canConnectZarnMind
                symbol: "bolt.fill"
                fontSize: 11.5
                text: section.t("Connect ZarnMind", "ZarnMind Bağla")
                onClicked: section.connectZarnMindRequested()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ZarnAIProviderTile {
                objectName: "providerTile-halvornCredits"
                Layout.fillWidth: true
                Layout.preferredWidth: 10
                title: section.t("Halvorn Credits", "Halvorn Kredisi")
                subtitle: section.uiState ? section.uiState.portalHost : ""
                symbol: "sparkles"
                accent: section.accent
                selected: section.provider === ZarnAIConfiguration.HalvornCredits
                onClicked: section.uiState.selectProvider(ZarnAIConfiguration.HalvornCredits)
            }
            ZarnAIProviderTile {
                objectName: "providerTile-openAI"
                Layout.fillWidth: true
                Layout.preferredWidth: 10
                title: section.t("Own API Key", "Kendi Anahtarım")
                subtitle: section.t("OpenAI / Compatible", "OpenAI / Uyumlu")
                symbol: "key.fill"
                accent: section.accent
                selected: section.provider === ZarnAIConfiguration.OpenAI
                onClicked: section.uiState.selectProvider(ZarnAIConfiguration.OpenAI)
            }
            ZarnAIProviderTile {
                objectName: "providerTile-ollamaLocal"
                Layout.fillWidth: true
                Layout.preferredWidth: 10
                title: section.t("Local Ollama", "Yerel Ollama")
                subtitle: section.t("Free · Offline", "Ücretsiz · Çevrimdışı")
                symbol: "desktopcomputer"
                accent: section.accent
                selected: section.provider === ZarnAIConfiguration.OllamaLocal
                onClicked: section.uiState.selectProvider(ZarnAIConfiguration.OllamaLocal)
            }
        }

        Rectangle {
            visible: section.provider === ZarnAIConfiguration.OpenAI
            Layout.fillWidth: true
            implicitHeight: 1
            color: ZarnGlassTokens.borderSubtle
        }

        ColumnLayout {
            objectName: "keyBlock"
            visible: section.provider === ZarnAIConfiguration.OpenAI
            Layout.fillWidth: true
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                Text {
                    id: keyLabel
                    text: section.t("API Key (system keyring)", "API Anahtarı (sistem anahtarlığı)")
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: ZarnGlassTokens.textSecondary
                }
                Item { Layout.fillWidth: true }
                Row {
                    objectName: "savedBadge"
                    visible: section.hasSavedAPIKey
                    spacing: 4
                    ZarnSymbol {
                        name: "checkmark.shield.fill"
                        color: ZarnGlassTokens.success
                        width: 11
                        height: 11
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: section.t("Saved securely", "Güvenle kayıtlı")
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: ZarnGlassTokens.success
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ZarnSecretField {
                    objectName: "apiKeyField"
                    Layout.fillWidth: true
                    cornerRadius: 9
                    horizontalPadding: 10
                    verticalPadding: 7
                    text: section.uiState ? section.uiState.apiKeyInput : ""
                    label: keyLabel.text
                    placeholderText: section.hasSavedAPIKey
                                     ? section.t("Saved in the system keyring — enter a new key to replace…",
                                                 "Sistem anahtarlığında kayıtlı — değiştirmek için yeni anahtar girin…")
                                     : "sk-…"
                    onTextEdited: section.uiState.apiKeyInput = text
                }
                ZarnPrimaryButtonStyle {
                    objectName: "saveKeyButton"
                    enabled: section.uiState !== null && section.uiState.canSaveAPIKey
                    text: section.t("Save Key", "Kaydet")
                    onClicked: section.uiState.saveAPIKey()
                }
                ZarnGlassButtonStyle {
                    objectName: "clearKeyButton"
                    visible: section.hasSavedAPIKey && section.canClearAPIKey
                    text: section.t("Clear", "Temizle")
                    onClicked: section.uiState.clearAPIKey()
                }
            }
            Text {
                objectName: "keyFeedback"
                visible: section.uiState !== null && section.uiState.hasAPIKeyFeedback
                text: section.uiState ? section.uiState.apiKeyFeedback : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ZarnGlassTokens.success
            }
        }

        RowLayout {
            id: creditsStatus
            objectName: "creditsStatus"
            visible: section.provider === ZarnAIConfiguration.HalvornCredits
            readonly property bool signedIn: section.account !== null && section.account.isSignedIn
            Layout.fillWidth: true
            spacing: 6
            ZarnSymbol {
                objectName: "creditsStatusSymbol"
                name: creditsStatus.signedIn ? "checkmark.seal.fill" : "info.circle"
                color: creditsStatus.signedIn ? ZarnGlassTokens.success : section.accent
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
            }
            Text {
                objectName: "creditsStatusText"
                Layout.fillWidth: true
                text: creditsStatus.signedIn ? section.t("Connected automatically with your Halvorn account.",
                                                  "Halvorn hesabınızla otomatik olarak çalışır.")
                                      : section.t("Sign in to Halvorn above — no separate API key needed.",
                                                  "Yukarıdan Halvorn hesabınıza giriş yapın — ayrıca API anahtarı gerekmez.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: ZarnGlassTokens.textSecondary
            }
        }
    }
}
