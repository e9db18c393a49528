pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Settings

// The bound interface with the engine's view of it, the blocklist and the automatic bans.
SettingsCard {
    id: card
    required property SettingsPagePresenter presenter
    required property TorrentSettingsModel settingsModel
    readonly property settingsPageTexts texts: card.presenter.texts
    readonly property settingsPageView view: card.presenter.view

    objectName: "vpnAndPrivacyShieldCard"
    title: card.texts.vpnTitle ?? ""
    symbol: "lock.shield.fill"
    status: card.view.interfaceStatus ?? ""
    statusSymbol: (card.view.interfaceOnline ?? false) ? "checkmark.shield.fill" : "exclamationmark.shield.fill"
    statusColor: (card.view.interfaceOnline ?? false) ? ZarnGlassTokens.success : ZarnGlassTokens.danger

    Row {
        spacing: 10
        Text {
            text: card.texts.bindInterface ?? ""
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ZarnGlassTokens.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
        ComboBox {
            id: interfaceChoice
            objectName: "interfaceChoice"
            width: 240
            font.pixelSize: 12
            model: card.presenter.interfaceChoices
            textRole: "label"
            valueRole: "name"
            Accessible.name: card.texts.bindInterface ?? ""
            currentIndex: card.view.boundInterfaceIndex ?? -1
            displayText: interfaceChoice.currentIndex < 0 ? "" : interfaceChoice.currentText
            onActivated: index => card.presenter.setBoundInterface(interfaceChoice.valueAt(index))
            delegate: ItemDelegate {
                id: option
                required property string label
                required property int index
                width: interfaceChoice.width
                highlighted: interfaceChoice.highlightedIndex === option.index
                contentItem: Text {
                    text: option.label
                    textFormat: Text.PlainText
                    color: option.highlighted ? option.palette.highlightedText : option.palette.text
                    font: interfaceChoice.font
                    elide: Text.ElideRight
                }
            }
        }
        ZarnGlassButtonStyle {
            objectName: "refreshInterfacesButton"
            symbol: "arrow.clockwise"
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: card.texts.refreshInterfacesHelp ?? ""
            ToolTip.visible: hovered
            ToolTip.text: card.texts.refreshInterfacesHelp ?? ""
            onClicked: card.settingsModel.refreshNetworkInterfaces(true)
        }
    }
    SettingsFeedbackBanner {
        objectName: "interfacesBanner"
        source: card.settingsModel.networkInterfacesFeedback
        onDismissed: card.settingsModel.dismissFeedback(TorrentSettingsModel.NetworkInterfaces)
    }
    Rectangle {
        width: parent.width
        height: 1
        color: ZarnGlassTokens.borderSubtle
    }
    Item {
        width: parent.width
        implicitHeight: Math.max(blocklistColumn.implicitHeight, blocklistButtons.implicitHeight)
        Column {
            id: blocklistColumn
            anchors.left: parent.left
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            Text {
                text: card.texts.blocklistTitle ?? ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ZarnGlassTokens.textPrimary
            }
            Text {
                objectName: "blocklistCounts"
                text: card.view.blocklistCounts ?? ""
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: 11
                color: ZarnGlassTokens.textSecondary
            }
        }
        Row {
            id: blocklistButtons
            spacing: 10
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            ZarnGlassButtonStyle {
                objectName: "importBlocklistButton"
                text: card.texts.importBlocklist ?? ""
                onClicked: card.settingsModel.importBlocklistFile()
            }
            ZarnGlassButtonStyle {
                objectName: "clearBansButton"
                visible: card.view.showsClearBans ?? false
                text: card.texts.clearBans ?? ""
                onClicked: card.settingsModel.clearAutoBannedPeers()
            }
        }
    }
    SettingsFeedbackBanner {
        objectName: "blocklistBanner"
        source: card.settingsModel.blocklistFeedback
        onDismissed: card.settingsModel.dismissFeedback(TorrentSettingsModel.Blocklist)
    }
}
