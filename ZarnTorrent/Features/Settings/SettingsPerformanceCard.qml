import QtQuick
import ZarnKitUI
import ZarnTorrent.Features.Settings

// The RAM cache, peer and queue limits, with the engine's cache and descriptor figures.
SettingsCard {
    id: card
    required property SettingsPagePresenter presenter
    readonly property settingsPageTexts texts: card.presenter.texts
    readonly property settingsPageView view: card.presenter.view

    objectName: "performanceAndCacheCard"
    title: card.texts.performanceTitle ?? ""
    symbol: "bolt.shield.fill"
    status: card.view.cacheHitLine ?? ""

    Text {
        width: parent.width
        text: card.texts.performanceDescription ?? ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: ZarnGlassTokens.textSecondary
    }
    Item {
        width: parent.width
        implicitHeight: cacheRow.implicitHeight
        Row {
            id: cacheRow
            anchors.left: parent.left
            spacing: 16
            Text {
                text: card.texts.ramCache ?? ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ZarnGlassTokens.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
            SettingsChoice {
                objectName: "ramCacheChoice"
                width: 110
                presenter: card.presenter
                kind: SettingsPagePresenter.RamCacheSize
            }
        }
        Text {
            objectName: "descriptorPoolLine"
            text: card.view.descriptorPoolLine ?? ""
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: 10
            color: ZarnGlassTokens.textMuted
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    SettingsStepper {
        objectName: "maxPeersStepper"
        presenter: card.presenter
        kind: SettingsPagePresenter.MaxPeers
    }
    Rectangle {
        width: parent.width
        height: 1
        color: ZarnGlassTokens.borderSubtle
    }
    Flow {
        width: parent.width
        spacing: 20
        SettingsStepper {
            objectName: "maxDownloadsStepper"
            presenter: card.presenter
            kind: SettingsPagePresenter.MaxActiveDownloads
            fontSize: 13
        }
        SettingsStepper {
            objectName: "maxSeedsStepper"
            presenter: card.presenter
            kind: SettingsPagePresenter.MaxActiveSeeds
            fontSize: 13
        }
    }
}
