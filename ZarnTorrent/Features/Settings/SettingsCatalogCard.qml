import QtQuick
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Settings

// Where the discover catalogue comes from, its automatic sync and a sync on demand.
SettingsCard {
    id: card
    required property SettingsPagePresenter presenter
    required property TorrentSearchModel search
    readonly property settingsPageTexts texts: card.presenter.texts
    readonly property settingsPageView view: card.presenter.view

    objectName: "discoverCatalogCard"
    title: card.texts.catalogTitle ?? ""
    symbol: "sparkle.magnifyingglass"
    status: card.view.catalogStatusLine ?? ""

    Text {
        width: parent.width
        text: card.texts.catalogDescription ?? ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: ZarnGlassTokens.textSecondary
    }
    SettingsSwitch {
        objectName: "autoSyncCatalogSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.AutoSyncCatalog
        title: card.texts.autoSyncCatalog ?? ""
    }
    Row {
        width: parent.width
        spacing: 8
        ZarnGlassInputField {
            id: urlField
            objectName: "catalogURLField"
            width: parent.width - (defaultButton.visible ? defaultButton.width + 8 : 0) - syncButton.width - 8
                   - (syncSpinner.visible ? syncSpinner.width + 8 : 0)
            font.family: "monospace"
            font.pixelSize: 11
            verticalPadding: 7
            placeholderText: card.texts.catalogPlaceholder ?? ""
            text: card.view.catalogURL ?? ""
            Accessible.name: card.texts.catalogPlaceholder ?? ""
            // Keystroke by keystroke: the field shows what is stored (trimmed).
            onTextEdited: card.presenter.setCatalogURL(urlField.text)
        }
        ZarnGlassButtonStyle {
            id: defaultButton
            objectName: "catalogDefaultButton"
            visible: card.view.hasCatalogURL ?? false
            text: card.texts.catalogDefault ?? ""
            anchors.verticalCenter: parent.verticalCenter
            onClicked: card.presenter.useDefaultCatalogURL()
        }
        ZarnSpinner {
            id: syncSpinner
            objectName: "catalogSyncSpinner"
            visible: card.search.isSyncingCatalog
            running: card.search.isSyncingCatalog
            width: 13
            height: 13
            color: ZarnGlassTokens.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
        ZarnPrimaryButtonStyle {
            id: syncButton
            objectName: "catalogSyncButton"
            enabled: !card.search.isSyncingCatalog
            text: card.search.isSyncingCatalog ? (card.texts.syncing ?? "") : (card.texts.syncNow ?? "")
            anchors.verticalCenter: parent.verticalCenter
            onClicked: card.search.syncDiscoverCatalogNow(true)
        }
    }
    SettingsFeedbackBanner {
        objectName: "catalogSyncBanner"
        source: card.search.catalogSyncFeedback
        onDismissed: card.search.dismissCatalogSyncFeedback()
    }
    Text {
        objectName: "catalogNotice"
        visible: !card.search.catalogSyncFeedback.present && (card.view.catalogNotice ?? "") !== ""
        width: parent.width
        text: card.view.catalogNotice ?? ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 10
        color: ZarnGlassTokens.warning
    }
}
