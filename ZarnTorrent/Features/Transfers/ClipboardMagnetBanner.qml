import QtQuick
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Transfers

// Offers the magnet link found on the clipboard: add it, or dismiss it for good.
Item {
    id: banner
    objectName: "clipboardMagnetBanner"
    required property TorrentViewModel viewModel
    required property WorkspacePresenter presenter
    readonly property color accent: presenter.accent
    readonly property workspaceTexts texts: presenter.texts
    // Its texts are plain Text items, which assistive technology does not read: the banner
    // itself carries the message and the link.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: texts.clipboardLabel + " " + presenter.clipboardLink

    implicitHeight: Math.max(add.implicitHeight, 20) + 16

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 10
        fillColor: Qt.rgba(banner.accent.r, banner.accent.g, banner.accent.b, 0.14)
        strokeColor: Qt.rgba(banner.accent.r, banner.accent.g, banner.accent.b, 0.45)
        strokeWidth: 1
    }
    Row {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10
        anchors.verticalCenter: parent.verticalCenter
        ZarnSymbol {
            name: "doc.on.clipboard.fill"
            color: banner.accent
            width: 15
            height: 15
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            text: banner.texts.clipboardLabel
            textFormat: Text.PlainText
            color: ZarnGlassTokens.textSecondary
            font.pixelSize: 11
            font.weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "clipboardLink"
            width: Math.min(implicitWidth, parent.width - 15 - label.width - add.width - close.width - 4 * parent.spacing - 8)
            text: banner.presenter.clipboardLink
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: ZarnGlassTokens.textPrimary
            font.pixelSize: 11
            font.family: "DejaVu Sans Mono"
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    WorkspacePrimaryButton {
        id: add
        objectName: "clipboardAdd"
        anchors.right: close.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: banner.texts.clipboardAdd
        onClicked: banner.viewModel.intake.acceptDetectedClipboardMagnet()
    }
    WorkspaceGlassButton {
        id: close
        objectName: "clipboardDismiss"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        symbol: "xmark"
        tooltip: banner.texts.clipboardDismiss
        onClicked: banner.viewModel.intake.dismissDetectedClipboardMagnet()
    }
}
