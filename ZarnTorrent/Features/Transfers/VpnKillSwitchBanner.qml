import QtQuick
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Transfers

// Shown while the interface the engine binds to is offline and its kill switch holds traffic.
Item {
    id: banner
    objectName: "vpnKillSwitchBanner"
    required property WorkspacePresenter presenter
    readonly property workspaceTexts texts: presenter.texts

    implicitHeight: Math.max(message.implicitHeight, settings.implicitHeight) + 16
    Accessible.role: Accessible.AlertMessage
    Accessible.name: presenter.killSwitchMessage

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 10
        fillColor: Qt.rgba(ZarnGlassTokens.danger.r, ZarnGlassTokens.danger.g, ZarnGlassTokens.danger.b, 0.18)
        strokeColor: Qt.rgba(ZarnGlassTokens.danger.r, ZarnGlassTokens.danger.g, ZarnGlassTokens.danger.b, 0.55)
        strokeWidth: 1
    }
    ZarnSymbol {
        id: shield
        anchors.left: parent.left
        anchors.leftMargin: 12
        name: "exclamationmark.shield.fill"
        color: ZarnGlassTokens.danger
        width: 15
        height: 15
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        id: message
        objectName: "killSwitchMessage"
        anchors.left: shield.right
        anchors.leftMargin: 10
        anchors.right: settings.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: banner.presenter.killSwitchMessage
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ZarnGlassTokens.textPrimary
        font.pixelSize: 11
        font.weight: Font.DemiBold
    }
    WorkspaceGlassButton {
        id: settings
        objectName: "killSwitchSettings"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: banner.texts.killSwitchSettings
        onClicked: banner.presenter.showSettings()
    }
}
