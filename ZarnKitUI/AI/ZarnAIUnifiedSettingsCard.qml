pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// The one view an app places in its settings to decide how it reaches an AI model: the
// credits card, quick picks, all models, provider and own key, advanced settings. It
// writes the chosen provider, endpoint and model into `config`; the own key stays the
// host's, reached through the signals.
ColumnLayout {
    id: card
    property ZarnAIConfiguration config
    property ZarnAIModelCatalog catalog
    property ZarnCreditsAccount account
    property bool hasSavedAPIKey: false
    // The host offers removal of the saved key / the ZarnMind connection.
    property bool canClearAPIKey: false
    property bool canConnectZarnMind: false
    property color accentColor: ZarnGlassTokens.accentCyan
    // Empty: follow the kit's language.
    property string languageOverride: ""
    readonly property alias uiState: state
    signal saveAPIKey(string key)
    signal clearAPIKey()
    signal connectZarnMind()

    spacing: 12

    ZarnAIUnifiedSettingsUIState {
        id: state
        config: card.config
        catalog: card.catalog
        account: card.account
        languageOverride: card.languageOverride
        onSaveAPIKeyRequested: key => card.saveAPIKey(key)
        onClearAPIKeyRequested: card.clearAPIKey()
    }

    // Each showing refreshes the account and the catalogue; hiding drops what waits.
    Component.onCompleted: state.shown = card.visible
    onVisibleChanged: state.shown = card.visible

    ZarnCreditsAndBudgetCard {
        objectName: "creditsCard"
        Layout.fillWidth: true
        account: card.account
        accent: card.accentColor
        language: state.language
        showBudgetEditor: state.showBudgetEditor
        onShowBudgetEditorChanged: state.showBudgetEditor = showBudgetEditor
    }
    ZarnAIQuickPicksCard {
        objectName: "quickPicks"
        Layout.fillWidth: true
        uiState: state
        accent: card.accentColor
    }
    ZarnAIAllModelsDisclosure {
        objectName: "allModels"
        Layout.fillWidth: true
        uiState: state
        accent: card.accentColor
    }
    ZarnAIProviderSection {
        objectName: "providerSection"
        Layout.fillWidth: true
        uiState: state
        config: card.config
        account: card.account
        hasSavedAPIKey: card.hasSavedAPIKey
        canClearAPIKey: card.canClearAPIKey
        canConnectZarnMind: card.canConnectZarnMind
        accent: card.accentColor
        onConnectZarnMindRequested: card.connectZarnMind()
    }
    ZarnAIAdvancedSettings {
        objectName: "advancedSettings"
        Layout.fillWidth: true
        uiState: state
        config: card.config
        catalog: card.catalog
    }
}
