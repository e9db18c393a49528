import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Transfers

// One field for a magnet link, an info hash, a .torrent address or path; Start hands it
// to the view model, the open button picks a .torrent file.
Row {
    id: bar
    objectName: "quickCaptureBar"
    required property TorrentViewModel viewModel
    required property WorkspacePresenter presenter
    readonly property workspaceTexts texts: presenter.texts
    readonly property TorrentIntake intake: viewModel.intake

    spacing: 10

    Item {
        id: fieldBox
        width: bar.width - start.width - open.width - 2 * bar.spacing
        height: fieldRow.implicitHeight + 16
        anchors.verticalCenter: parent.verticalCenter
        ZarnContinuousShape {
            anchors.fill: parent
            radius: 10
            fillColor: ZarnControlColors.fieldFill
            strokeColor: ZarnGlassTokens.borderSubtle
            strokeWidth: 1
        }
        Row {
            id: fieldRow
            x: 12
            y: 8
            width: parent.width - 24
            spacing: 8
            ZarnSymbol {
                name: "link.badge.plus"
                color: bar.presenter.accent
                width: 15
                height: 15
                anchors.verticalCenter: parent.verticalCenter
            }
            TextField {
                id: field
                objectName: "quickInputField"
                width: fieldRow.width - 15 - fieldRow.spacing - (clear.visible ? clear.width + fieldRow.spacing : 0)
                text: bar.intake.quickInput
                placeholderText: bar.texts.quickPlaceholder
                placeholderTextColor: ZarnControlColors.placeholder
                color: ZarnGlassTokens.textPrimary
                font.pixelSize: 13
                padding: 0
                background: null
                selectByMouse: true
                Accessible.name: bar.texts.quickPlaceholder
                onTextEdited: bar.intake.quickInput = text
                onAccepted: bar.intake.enqueueQuickInput()
            }
            ZarnSymbolButton {
                id: clear
                objectName: "quickInputClear"
                visible: bar.presenter.clearInputVisible
                symbol: "xmark.circle.fill"
                symbolColor: ZarnGlassTokens.textMuted
                symbolSize: 14
                Accessible.name: bar.texts.quickClear
                anchors.verticalCenter: parent.verticalCenter
                onClicked: bar.intake.quickInput = ""
            }
        }
    }
    WorkspacePrimaryButton {
        id: start
        objectName: "quickStart"
        symbol: "bolt.fill"
        text: bar.texts.start
        enabled: bar.presenter.startEnabled
        anchors.verticalCenter: parent.verticalCenter
        onClicked: bar.intake.enqueueQuickInput()
    }
    WorkspaceGlassButton {
        id: open
        objectName: "openTorrentFile"
        symbol: "doc.badge.plus"
        text: bar.texts.openTorrent
        tooltip: bar.texts.openTorrentTooltip
        anchors.verticalCenter: parent.verticalCenter
        onClicked: bar.intake.openTorrentFilePicker()
    }
}
