import QtQuick
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Settings

// The listen port with the engine's listener and mapping state, a mapping on demand,
// and the switches of the peer-finding services.
SettingsCard {
    id: card
    required property SettingsPagePresenter presenter
    required property TorrentSettingsModel settingsModel
    readonly property settingsPageTexts texts: card.presenter.texts
    readonly property settingsPageView view: card.presenter.view
    readonly property int portStatus: card.view.portStatus ?? SettingsPagePresenter.PortNone

    objectName: "networkAndDiscoveryCard"
    title: card.texts.networkTitle ?? ""
    symbol: "network"

    Item {
        width: parent.width
        implicitHeight: Math.max(portRow.implicitHeight, trailing.implicitHeight)
        Row {
            id: portRow
            spacing: 16
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            Text {
                text: card.texts.listenPort ?? ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ZarnGlassTokens.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
            ZarnGlassInputField {
                id: portField
                objectName: "listenPortField"
                width: 90
                implicitWidth: 90
                placeholderText: "51413"
                placeholderTextColor: ZarnControlColors.placeholder
                text: card.view.listenPortText ?? ""
                Accessible.name: card.texts.listenPort ?? ""
                // Return or leaving the field commits; the field then shows what was stored.
                onEditingFinished: card.presenter.commitListenPort(portField.text)
            }
        }
        Row {
            id: trailing
            spacing: 16
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            Row {
                visible: card.portStatus !== SettingsPagePresenter.PortNone
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter
                ZarnSymbol {
                    name: card.portStatus === SettingsPagePresenter.PortMapped ? "checkmark.shield.fill"
                                                                                : "dot.radiowaves.left.and.right"
                    color: portStatusText.color
                    width: 11
                    height: 11
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    id: portStatusText
                    objectName: "portStatus"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: card.view.portStatusText ?? ""
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 11
                    font.bold: card.portStatus === SettingsPagePresenter.PortMapped
                    color: card.portStatus === SettingsPagePresenter.PortMapped ? ZarnGlassTokens.success
                                                                                 : ZarnGlassTokens.textSecondary
                }
            }
            SettingsBusyButton {
                objectName: "mapPortButton"
                busy: card.settingsModel.isProbingPortMapping
                idleSymbol: "network.badge.shield.half.filled"
                fontSize: 11
                text: card.settingsModel.isProbingPortMapping ? (card.texts.probing ?? "") : (card.texts.mapPortNow ?? "")
                onClicked: card.settingsModel.remapIncomingPortNow()
            }
        }
    }
    SettingsFeedbackBanner {
        objectName: "portMappingBanner"
        source: card.settingsModel.portMappingFeedback
        onDismissed: card.settingsModel.dismissFeedback(TorrentSettingsModel.PortMapping)
    }
    SettingsSwitch {
        objectName: "natPMPSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.NatPMP
        title: card.texts.natPMP ?? ""
    }
    SettingsSwitch {
        objectName: "upnpSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.UPnP
        title: card.texts.upnp ?? ""
    }
    SettingsSwitch {
        objectName: "dhtSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.DHT
        title: card.texts.dht ?? ""
    }
    SettingsSwitch {
        objectName: "peerExchangeSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.PeerExchangeAndLSD
        title: card.texts.peerExchange ?? ""
    }
    SettingsSwitch {
        objectName: "autoBoostSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.AutoBoostTrackers
        title: card.texts.autoBoost ?? ""
    }
    SettingsSwitch {
        objectName: "webSeedSwitch"
        presenter: card.presenter
        kind: SettingsPagePresenter.WebSeed
        title: card.texts.webSeed ?? ""
    }
}
